// The whole node inside the test process, on the real platform and against a
// real broker, so that the kernel's heap, threads, timers and work queue can
// be read while it runs. A node cannot be stopped: one per test process
// (CTest runs every case in a process of its own).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "tests/support/e2e.h"

namespace soak {

constexpr double TIME_SCALE = 20;
// Real seconds for anything the node is waited for; generous for sanitizers.
constexpr double WAIT_S = 120;

// Printed by the main loop when a cycle begins to serve.
extern const char* const SERVING;
// A job of 1024 readings from 100 to 1000 MHz: long enough to be cut.
extern const char* const LONG_SCAN;
// A job of 10 readings.
extern const char* const SHORT_SCAN;

// Polls `done` until it holds or `seconds` of real time have passed.
bool poll_until(const std::function<bool()>& done, double seconds = WAIT_S);

// The node's console, gathered from the captured UART by the test thread.
class Console {
public:
    // Waits until `text` appears after the cursor and moves past it.
    bool wait_for(const std::string& text, double seconds = WAIT_S);
    // Occurrences of `text` in everything so far.
    size_t count(const std::string& text);
    // For failure messages: what came since the cursor, cut to `bytes`.
    std::string tail(size_t bytes = 6000);

private:
    struct Tally {
        size_t n = 0;
        size_t scanned = 0;
    };
    std::string text_;
    size_t cursor_ = 0;
    std::map<std::string, Tally> tallies_;
    void take();
};

// Waits for the next cycle's broker start to end in the serving state.
bool wait_serving(Console& console);

// A real broker and the firmware started against it as main does, serving
// its first cycle; failures to get there are reported to the running test.
struct Rig {
    Rig();
    e2e::Broker broker;
    Console console;
};

// The heap of an idle node: the four thread stacks and the storage of the
// work queue and of the main thread's wake-up queue, nothing else.
size_t idle_heap();

// A serving node with nothing left from earlier cycles: four threads (three
// when the broker connect failed and the receive loop ended at once), the
// announce timer alone, an empty work queue and the heap at its idle level.
testing::AssertionResult left_clean(bool receiveLoop = true);

}  // namespace soak
