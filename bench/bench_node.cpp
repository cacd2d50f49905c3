// Benchmarks of the whole node, one mode per run; each prints rows of
// "what<TAB>figure<TAB>against" for scripts/bench.sh to put in one table.
//
//   bench_node heap                 the kernel heap around the example job (node in-process)
//   bench_node console              Report into a pipe, plain and at the board's baud rate
//   bench_node job [--runs N]       the example job against the limit loop, and one-step jobs
//   bench_node hw-timing            the example job with the board's times at time scales 1 to 100
//   bench_node terminal [--runs N]  the example job with the console on a terminal and on /dev/null
//   bench_node idle [--seconds S]   processor use and wakeups of an idle sweepnode
//   bench_node idle-fleet [--count N]   processor use of N idle sweepnodes on one broker
//   bench_node fleet [--cap N]      nodes one machine serves against one broker
//   bench_node monitor [--runs N]   skarvelctl monitor of N sweeps (default 100) back to back
//   bench_node store [--runs N]     N periodograms (default 10000) into the SQLite store
#include "bench/bench_node.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace bench {

const char* const CYCLE_READY = ".\r\n";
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

int usage() {
    std::fputs("usage: bench_node heap | console | terminal [--runs N] | job [--runs N] | hw-timing"
               " | idle [--seconds S] | idle-fleet [--count N] | fleet [--cap N] | monitor [--runs N]"
               " | store [--runs N]\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    double number = 0;
    for (int i = 2; i < argc; i++) {
        if (i + 1 < argc && (!std::strcmp(argv[i], "--runs") || !std::strcmp(argv[i], "--seconds") ||
                             !std::strcmp(argv[i], "--cap") || !std::strcmp(argv[i], "--count"))) {
            number = std::atof(argv[++i]);
        } else {
            return usage();
        }
    }
    auto or_else = [&](double byDefault) { return number > 0 ? number : byDefault; };
    if (mode == "heap") return bench::heap_mode();
    if (mode == "console") return bench::console_mode();
    if (mode == "terminal") return bench::terminal_mode((int)or_else(7));
    if (mode == "job") return bench::job_mode((int)or_else(9));
    if (mode == "hw-timing") return bench::hw_timing_mode();
    if (mode == "idle") return bench::idle_mode(or_else(30));
    if (mode == "idle-fleet") return bench::idle_fleet_mode((int)or_else(1000));
    if (mode == "fleet") return bench::fleet_mode((int)or_else(64));
    if (mode == "monitor") return bench::monitor_mode((int)or_else(100));
    if (mode == "store") return bench::store_mode((int)or_else(10000));
    return usage();
}
