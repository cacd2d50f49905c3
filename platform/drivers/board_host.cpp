// The drivers' settings, the board's times under --hw-timing, and what a
// thread settles before it waits: its console bytes and the board time it
// still owes.
#include "platform/drivers/board_host.h"

#include <algorithm>

#include "platform/host/kernel_host.h"
#include "platform/host/trace.h"
#include "platform/host/vcd.h"

namespace host::drivers {
namespace {

constexpr uint64_t TICK_NS = 1000000;
// Owed time is paid once this much real time is due, so that a host sleep's
// wake-up latency is small against it: at high time scales many device
// operations share one sleep.
constexpr double PAY_REAL_NS = 2e6;

// Where the calling thread's device work ends, in kernel time; 0 after a
// wait. Work the thread does meanwhile overlaps it, as on the board the
// processor's own time is not modelled.
thread_local uint64_t tOwedUntilNs = 0;
// Host work between device operations, the host's pre-emptions and how late
// a host sleep wakes are not the board's time either: up to this much real
// time of them since the thread's deadline overlaps the next operation, so
// that a loaded host still keeps the board's timing. A thread further
// behind (its host is slower than the board) stays this far behind.
constexpr double SLACK_REAL_NS = 100e6;

uint64_t now_ns() { return kernel::now_us() * 1000; }

void pay_until(uint64_t ns) {
    host::uart_hand_over();
    kernel::sleep_until_us((ns + 999) / 1000);
}

// The hook of every wait: the console's bytes go out, the thread's device
// time is paid, and after the wait it starts afresh.
void settle() {
    host::uart_hand_over();
    if (tOwedUntilNs == 0) return;
    if (tOwedUntilNs > now_ns()) pay_until(tOwedUntilNs);
    tOwedUntilNs = 0;
}

// An interrupt or a timer handler starts afresh too: what an earlier one
// left owing was the board's time before this one came.
void start_handler() { tOwedUntilNs = 0; }

}  // namespace

void hook_kernel() {
    kernel::set_before_wait(settle);
    kernel::set_handler_starts(start_handler);
}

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

namespace {

uint64_t slack_ns() { return (uint64_t)(SLACK_REAL_NS * kernel::time_scale()); }

// Where the calling thread's next device operation may start.
uint64_t standing(uint64_t now) {
    if (tOwedUntilNs == 0) return now;
    const uint64_t slack = slack_ns();
    return std::max(tOwedUntilNs, now > slack ? now - slack : 0);
}

uint64_t reserve(DeviceTime& device, uint64_t ns, uint64_t now) {
    const uint64_t start = standing(now);
    uint64_t busy = device.busyUntilNs.load();
    uint64_t begin;
    do {
        begin = std::max(start, busy);
    } while (!device.busyUntilNs.compare_exchange_weak(busy, begin + ns));
    tOwedUntilNs = begin + ns;
    return begin;
}

void pay_due(uint64_t now) {
    const uint64_t quantum = std::max<uint64_t>(TICK_NS, (uint64_t)(PAY_REAL_NS * kernel::time_scale()));
    if (tOwedUntilNs >= now + quantum) pay_until(tOwedUntilNs);
}

}  // namespace

uint64_t board_now_ns() {
    const uint64_t now = now_ns();
    return hw_timing() ? standing(now) : now;
}

uint64_t board_lag_most_ns() { return hw_timing() ? slack_ns() : 0; }

uint64_t hw_reserve(DeviceTime& device, uint64_t ns) { return reserve(device, ns, now_ns()); }

void hw_pay_due() { pay_due(now_ns()); }

void hw_charge(DeviceTime& device, uint64_t ns) {
    const uint64_t now = now_ns();
    reserve(device, ns, now);
    pay_due(now);
}

}  // namespace host::drivers
