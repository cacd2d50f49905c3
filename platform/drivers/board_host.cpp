// The drivers' settings and the board's times under --hw-timing.
#include "drivers/board_host.h"

#include "host/kernel_host.h"
#include "host/trace.h"
#include "host/vcd.h"

namespace host::drivers {
namespace {

std::atomic<bool> gHwTiming{false};

}  // namespace

cli::Options options(Settings& s) {
    return {
        {"--hw-timing", false,
         [&s](const std::string&) {
             s.hwTiming = true;
             return std::string();
         },
         "  --hw-timing            take the board's times: 32 us per SPI frame, 16 us per ADC\n"
         "                         conversion, 115200 baud on the console (default: no delay)\n"},
        {"--trace", true, [&s](const std::string& v) { return cli::file_name("--trace", v, s.traceFile); },
         "  --trace FILE           write each board event (SPI frame, LED level, button press)\n"
         "                         to FILE as one JSON object per line\n"},
        {"--vcd", true, [&s](const std::string& v) { return cli::file_name("--vcd", v, s.vcdFile); },
         "  --vcd FILE             dump the board's pins to FILE as a Value Change Dump in\n"
         "                         kernel time (1 ns): SPI_CS, SPI_CLK, SPI_MOSI of the\n"
         "                         synthesizer bit by bit, LED_D5, LED_D6, LED_D7, SW2, SW3.\n"
         "                         Without --hw-timing a frame takes no kernel time, so each\n"
         "                         frame starts at the later of its kernel time and the end\n"
         "                         of the previous frame\n"},
    };
}

bool configure(const Settings& s, std::string* error) {
    set_hw_timing(s.hwTiming);
    if (!s.traceFile.empty() && !trace_open(s.traceFile.c_str())) {
        *error = "cannot write the trace file '" + s.traceFile + "' (see sweepnode --help)";
        return false;
    }
    if (!s.vcdFile.empty() && !vcd_open(s.vcdFile.c_str())) {
        *error = "cannot write the signal dump '" + s.vcdFile + "' (see sweepnode --help)";
        return false;
    }
    return true;
}

void set_hw_timing(bool on) { gHwTiming.store(on); }

void hw_delay(std::atomic<uint64_t>& busyUntilNs, uint64_t ns) {
    constexpr uint64_t TICK_NS = 1000000;
    constexpr uint64_t IDLE_NS = 2 * TICK_NS;
    if (!gHwTiming.load()) return;
    uint64_t now = kernel::now_us() * 1000;
    uint64_t busy = busyUntilNs.load();
    // A device that was idle starts afresh; one that overslept catches up.
    if (busy + IDLE_NS < now) busy = now;
    uint64_t until = busy + ns;
    busyUntilNs.store(until);
    if (until >= now + TICK_NS) kernel::sleep_us((until - now) / 1000);
}

}  // namespace host::drivers
