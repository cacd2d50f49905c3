// Whole-node benchmarks: what the modes of bench_node share.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/limit.h"
#include "tests/support/broker.h"
#include "tests/support/node.h"
#include "tests/support/peer.h"

namespace bench {

// The last line of a cycle's start: the node serves jobs from then on.
extern const char* const CYCLE_READY;
// The main thread has handed a job's document to the publisher.
extern const char* const JOB_POSTED;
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

// Processor seconds (user and system) the process's living threads have used so far.
double cpu_seconds(pid_t pid);
// Processor use of all `nodes` (anything with pid()) over `seconds`, in % of one core.
template <typename Programs>
double cpu_percent(const Programs& nodes, double seconds) {
    double before = 0, after = 0;
    for (const auto& n : nodes) before += cpu_seconds(n->pid());
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double elapsed = seconds_since(start);
    for (const auto& n : nodes) after += cpu_seconds(n->pid());
    return 100 * (after - before) / elapsed;
}
using Nodes = std::vector<std::unique_ptr<e2e::NodeProgram>>;
// A node at time scale 1 on `broker`, once its cycle serves; null if never.
std::unique_ptr<e2e::NodeProgram> start_node(const e2e::Broker& broker, const std::vector<std::string>& more);
double median(std::vector<double> v);
// Sends `job` and waits for its document: seconds from command to document,
// -1 when none came.
double timed_job(e2e::Peer& peer, const char* job, double waitS, std::string* document);

// A node at time scale 1 on a broker of its own, with the back end's peer
// subscribed to its documents, and the times of the example jobs sent to it.
struct OwnBroker {
    enum class Console { pipe, terminal, none };  // none: /dev/null
    explicit OwnBroker(Console console, const std::vector<std::string>& more = {});
    // Waits until it is connected and subscribed: its first announce came.
    bool ready();
    // One timed example job, taken once the main thread has handed it over.
    bool job(std::string* why);
    e2e::Broker broker;
    std::unique_ptr<e2e::Process> node;
    std::unique_ptr<e2e::Peer> peer;
    std::vector<double> times;

private:
    Console console_;
    bool announced_ = false;
};
// Example jobs on `a` and `b` in turns, each first in every other pair, so
// that the machine's speed, which swings over seconds, touches both alike:
// the median of the pairs' ratios a/b; negative with `why` on a failure.
double paired_jobs(OwnBroker& a, OwnBroker& b, int runs, std::string* why);

// The modes; each returns the program's exit status.
int heap_mode();
int console_mode();
int job_mode(int runs);
int hw_timing_mode();
int terminal_mode(int runs);
int idle_mode(double seconds);
int idle_fleet_mode(int count);
int sweepfleet_mode(int count);
int fleet_mode(int cap);
int monitor_mode(int sweeps);
int store_mode(int count);
int monitor_pace_mode(int sweeps, int parallel);
int export_mode(int count);
int panel_mode(double seconds, int runs);

}  // namespace bench
