// Waiting in tests and benchmarks for what another thread or program does:
// a condition polled until it holds, with a generous limit rather than a
// fixed sleep, so that a loaded machine makes a wait longer, not a failure.
#pragma once

#include <cstdint>
#include <functional>

namespace e2e {

// Polls `done` until it holds or `seconds` of real time have passed; false then.
bool poll_until(const std::function<bool()>& done, double seconds);

// The same, the limit counted in kernel time (for the node in this process,
// whose clock may run faster than real time), and never under 20 s of real
// time.
bool eventually(const std::function<bool()>& done, uint64_t kernelMs);

}  // namespace e2e
