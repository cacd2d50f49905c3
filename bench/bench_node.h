// Whole-node benchmarks: what the modes of bench_node share.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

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

// The limit loop: the readings of a sweep over the scene of this process,
// from the noise seed's start, by their arithmetic alone.
void limit_sweep(int32_t fmin, int32_t fmax, int32_t nSamples, uint32_t seed, uint8_t* readings);

// The modes; each returns the program's exit status.
int heap_mode();
int console_mode();
int job_mode(int runs);
int hw_timing_mode();
int terminal_mode(int runs);
int idle_mode(double seconds);
int idle_fleet_mode(int count);
int fleet_mode(int cap);
int monitor_mode(int sweeps);
int store_mode(int count);

}  // namespace bench
