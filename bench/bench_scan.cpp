// The example scan job (100 to 200 MHz, nsamples 4096) through Scan and
// buildScanData: how fast the host runs it, and how long it lasts with the
// board's times (--hw-timing) against what the board itself would take.
// With --limit, the limit loop follows the plain job and must give the same
// readings: a run under callgrind counts both (scripts/bench.sh).
//
//   bench_scan [--time-scale N] [--no-hw-timing] [--limit]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/limit.h"
#include "board_settings.h"
#include "platform/host/devices.h"
#include "platform/host/kernel_host.h"
#include "platform/drivers/board_host.h"
#include "platform/rf/rf_frontend.h"
#include "drivers/ADC.h"
#include "drivers/SPI.h"
#include "node/node_app.h"
#include "rf/pll.h"
#include "scan/scan.h"
#include "scan/scan_data.h"
#include "scan/sweep_plan.h"
#include "uart_term/uart_term.h"

namespace {

constexpr int32_t FMIN = 100000000, FMAX = 200000000, N_SAMPLES = readings_requested(4096);
constexpr double CONVERSION_S = 16e-6, FRAME_S = 32e-6, BYTE_S = 10.0 / 115200;
constexpr int FRAMES_PER_STEP = 14;
// The noise seed without --rf-seed.
constexpr uint32_t SEED = 1;

// Figures of one job. wallS is host time and kernelS the kernel's own clock, which can differ from
// it under --time-scale.
struct Run {
    uint8_t readings[N_SAMPLES + 1];
    double wallS;
    double kernelS;
    int steps;
    size_t consoleBytes;
    size_t documentBytes;
};

// Counters and clocks are read before and after the job, so the set-up in main is not counted.
Run run_job() {
    Run r;
    // Drops console output left from before, so that consoleBytes covers this job alone.
    host::uart_take_output();
    const uint64_t frames0 = host::rf::frame_count();
    const uint64_t k0 = kernel::now_us();
    const auto w0 = std::chrono::steady_clock::now();
    const uint8_t* readings = Scan(FMIN, FMAX, N_SAMPLES);
    // Copied out before the same buffer goes on to buildScanData through a non-const pointer.
    std::memcpy(r.readings, readings, sizeof r.readings);
    buildScanData(const_cast<uint8_t*>(readings), FMIN, FMAX, N_SAMPLES);
    const auto w1 = std::chrono::steady_clock::now();
    const uint64_t k1 = kernel::now_us();
    r.wallS = std::chrono::duration<double>(w1 - w0).count();
    r.kernelS = (k1 - k0) / 1e6;
    // Steps are derived from the frames sent: 14350 frames / 14 = 1025. A changed frame count per
    // step would skew every figure based on steps.
    r.steps = (int)((host::rf::frame_count() - frames0) / FRAMES_PER_STEP);
    r.consoleBytes = host::uart_take_output().size();
    r.documentBytes = strlen(payload);
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    kernel::Settings kernelSettings;
    bool hw = true, limit = false;
    cli::Options options = kernel::options(kernelSettings);
    options.push_back({"--no-hw-timing", false, [&](const std::string&) { hw = false; return std::string(); }});
    options.push_back({"--limit", false, [&](const std::string&) { limit = true; return std::string(); }});
    const std::vector<std::string> args(argv + 1, argv + argc);
    size_t i = 0;
    const cli::Result r = cli::read(args, i, options);
    if (r.outcome != cli::Result::Outcome::run) {
        if (!r.error.empty()) std::fprintf(stderr, "bench_scan: %s\n", r.error.c_str());
        std::fputs("usage: bench_scan [--time-scale N] [--no-hw-timing] [--limit]\n", r.error.empty() ? stdout : stderr);
        return r.error.empty() ? 0 : 2;
    }
    kernel::set_time_scale(kernelSettings.timeScale);
    host::drivers::hook_kernel();
    host::uart_capture(true);
    InitTerm();
    // The document's members from the settings, as the node's start-up has them.
    BuildScanDataMembers(Board_getSettings());
    host::rf::install();
    ADC_init();
    SPI_init();
    PLL_SPI = myInitSPI();
    uint16_t checksums[9] = {};
    init_PLL(PLL_SPI, checksums);
    tune_PLL(750.0f, PLL_SPI);

    const Run plain = run_job();
    const double conversions = (double)plain.steps * 3125;
    std::printf("example job: %d steps, %.0f conversions, document %zu bytes, console %zu bytes\n", plain.steps,
                conversions, plain.documentBytes, plain.consoleBytes);
    std::printf("no hw timing: wall %.3f s, %.2f M conversions/s\n", plain.wallS, conversions / plain.wallS / 1e6);
    if (limit) {
        // The job started the noise at the seed's start; so does the loop.
        uint8_t readings[N_SAMPLES + 1];
        bench::limit_sweep(FMIN, FMAX, N_SAMPLES, SEED, readings);
        if (std::memcmp(readings, plain.readings, sizeof readings) != 0) {
            std::fputs("bench_scan: the limit loop's readings are not the job's\n", stderr);
            return 1;
        }
        std::puts("limit loop: the job's readings");
    }
    if (!hw) return 0;

    host::drivers::set_hw_timing(true);
    const Run timed = run_job();
    const double board = timed.steps * (3125 * CONVERSION_S + FRAMES_PER_STEP * FRAME_S) +
                         timed.consoleBytes * BYTE_S;
    std::printf("hw timing at time scale %g: wall %.3f s, modelled job %.3f s\n", kernelSettings.timeScale, timed.wallS,
                timed.kernelS);
    std::printf("board: %.3f s (conversions %.3f s, frames %.3f s, console %.3f s); modelled/board %.3f\n", board,
                timed.steps * 3125 * CONVERSION_S, timed.steps * FRAMES_PER_STEP * FRAME_S,
                timed.consoleBytes * BYTE_S, timed.kernelS / board);
    return 0;
}
