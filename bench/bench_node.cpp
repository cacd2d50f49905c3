// Benchmarks of the whole node, one mode per run; each prints rows of
// "what<TAB>figure<TAB>against" for scripts/bench.sh to put in one table.
//
//   bench_node heap                 the kernel heap around the example job (node in-process)
//   bench_node console              Report into a pipe, plain and at the board's baud rate
//   bench_node job [--runs N]       the example job against the limit loop, and one-step jobs on a
//                                   tuned broker and on one of the default configuration
//   bench_node hw-timing            the example job with the board's times at time scales 1 to 100
//   bench_node terminal [--runs N]  the example job with the console on a terminal and on /dev/null
//   bench_node idle [--seconds S]   processor use and wakeups of an idle sweepnode
//   bench_node idle-fleet [--count N]   processor use of N idle sweepnodes on one broker
//   bench_node sweepfleet [--count N]   N distinct nodes under sweepfleet: idle, memory, a job each
//   bench_node fleet [--cap N]      nodes one machine serves against one broker
//   bench_node monitor [--runs N]   skarvelctl monitor of N sweeps (default 100) back to back
//   bench_node panel [--seconds S] [--runs N]  what an open panel page costs the node
//   bench_node store [--runs N]     N periodograms (default 10000) stored and exported, SQLite and PostgreSQL
//   bench_node monitor-pace [--runs N] [--count P]  a back-to-back monitor of N sweeps (default 200)
//                                   against the node's own job rate, then P (default 16) at once
//   bench_node export [--runs N]    export of N stored sweeps (default 10000) to rtl_power rows
#include "bench/bench_node.h"

#include <cstdarg>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/drivers/board_host.h"
#include "platform/host/command_line.h"

namespace bench {

const char* const CYCLE_READY = ".\r\n";
const char* const JOB_POSTED = "Published data to queue\n\r";
const char* const EXAMPLE_JOB =
    "{\"command\": \"scan\", \"nsamples\": 4096, \"fmin\": 100000000, \"fmax\": 200000000, \"gain\": 1}";

FILE* gRows = stdout;

void row(const std::string& what, const std::string& figure, const std::string& against) {
    std::fprintf(gRows, "%s\t%s\t%s\n", what.c_str(), figure.c_str(), against.c_str());
    std::fflush(gRows);
}

int fail(const std::string& why) {
    std::fprintf(stderr, "bench_node: %s\n", why.c_str());
    return 1;
}

std::string format(const char* fmt, ...) {
    char text[256];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof text, fmt, args);
    va_end(args);
    return text;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace bench

namespace {

const char* const USAGE =
    "usage: bench_node heap | console | terminal [--runs N] | job [--runs N] | hw-timing | idle [--seconds S]"
    " | idle-fleet [--count N] | sweepfleet [--count N] | fleet [--cap N] | monitor [--runs N] | store [--runs N]"
    " | monitor-pace [--runs N] [--count P] | export [--runs N]"
    " | panel [--seconds S] [--runs N]\n";

std::string positive(const char* name, const std::string& v, double& out) {
    char* end = nullptr;
    const double n = v.empty() ? 0 : std::strtod(v.c_str(), &end);
    if (v.empty() || *end != '\0' || !(n > 0)) return std::string(name) + " must be a positive number, not " + cli::quoted(v);
    out = n;
    return "";
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string mode = args.empty() ? "" : args[0];
    double runs = 0, seconds = 30, cap = 64, count = 0;  // runs and count 0: the mode's own
    const cli::Options options = {
        {"--runs", true, [&](const std::string& v) { return positive("--runs", v, runs); }},
        {"--count", true, [&](const std::string& v) { return positive("--count", v, count); }},
        {"--seconds", true, [&](const std::string& v) { return positive("--seconds", v, seconds); }},
        {"--cap", true, [&](const std::string& v) { return positive("--cap", v, cap); }},
    };
    size_t i = 1;
    const cli::Result r = cli::read(args, i, options);
    if (r.outcome != cli::Result::Outcome::run || mode.empty()) {
        if (!r.error.empty()) std::fprintf(stderr, "bench_node: %s\n", r.error.c_str());
        std::fputs(USAGE, r.outcome == cli::Result::Outcome::help ? stdout : stderr);
        return r.outcome == cli::Result::Outcome::help ? 0 : 2;
    }
    // The in-process modes' drivers, hooked as boot hooks them.
    host::drivers::hook_kernel();
    if (mode == "heap") return bench::heap_mode();
    if (mode == "console") return bench::console_mode();
    if (mode == "terminal") return bench::terminal_mode(runs > 0 ? (int)runs : 6);
    if (mode == "job") return bench::job_mode(runs > 0 ? (int)runs : 9);
    if (mode == "hw-timing") return bench::hw_timing_mode();
    if (mode == "idle") return bench::idle_mode(seconds);
    if (mode == "idle-fleet") return bench::idle_fleet_mode(count > 0 ? (int)count : 1000);
    if (mode == "sweepfleet") return bench::sweepfleet_mode(count > 0 ? (int)count : 1000);
    if (mode == "fleet") return bench::fleet_mode((int)cap);
    if (mode == "monitor") return bench::monitor_mode(runs > 0 ? (int)runs : 100);
    if (mode == "store") return bench::store_mode(runs > 0 ? (int)runs : 10000);
    if (mode == "monitor-pace") return bench::monitor_pace_mode(runs > 0 ? (int)runs : 200, count > 0 ? (int)count : 16);
    if (mode == "export") return bench::export_mode(runs > 0 ? (int)runs : 10000);
    if (mode == "panel") return bench::panel_mode(seconds, runs > 0 ? (int)runs : 5);
    std::fprintf(stderr, "bench_node: unknown mode %s\n%s", cli::quoted(mode).c_str(), USAGE);
    return 2;
}
