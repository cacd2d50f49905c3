// Whole-node benchmarks: what the modes of bench_node share.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace bench {

// The last line of a cycle's start: the node serves jobs from then on.
extern const char* const CYCLE_READY;
// The example job of the back end: 100 to 200 MHz, nsamples 4096.
extern const char* const EXAMPLE_JOB;

// Real seconds a node gets for a start, a job or an answer.
constexpr double WAIT_S = 120;

// Where the table rows go (standard output unless a mode takes it over).
extern FILE* gRows;
// One row of the table: what was measured, the figure, and against what.
void row(const std::string& what, const std::string& figure, const std::string& against);
// Says why a mode failed, on standard error; the failing exit status.
int fail(const std::string& why);
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point start);

// Processor seconds (user and system) the process has used so far.
double cpu_seconds(pid_t pid);
// Processor use of all `nodes` over `seconds`, in % of one core.
using Nodes = std::vector<std::unique_ptr<e2e::NodeProgram>>;
double cpu_percent(const Nodes& nodes, double seconds);
// A node at time scale 1 on `broker`, once its cycle serves; null if never.
std::unique_ptr<e2e::NodeProgram> start_node(const e2e::Broker& broker, const std::vector<std::string>& more);
double median(std::vector<double> v);
// `runs` example jobs, one after the other, sent by `peer`, which is
// subscribed to the data topic: the time from command to document of each
// (appended to `times`), and the console bytes of the last; false with `why`.
bool example_jobs(e2e::Peer& peer, e2e::NodeProgram& node, int runs, double wait, std::vector<double>* times,
                  size_t* consoleBytes, std::string* why);

// The modes; each returns the program's exit status.
int heap_mode();
int console_mode();
int job_mode(bool hwTiming, int runs);
int idle_mode(double seconds);
int fleet_mode(int cap);
int monitor_mode(int sweeps);
int store_mode(int count);
int panel_mode(double seconds, int runs);

}  // namespace bench
