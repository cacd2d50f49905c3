// Soak and fault runs of the whole node inside the test process (support's
// LocalNode) against a real broker, where the kernel's heap, threads, timers
// and work queue can be read. A node cannot be stopped: one per test process
// (CTest runs every case in a process of its own).
#pragma once

#include <gtest/gtest.h>

#include <cstddef>

#include "tests/support/e2e.h"
#include "tests/support/node_texts.h"

namespace soak {

constexpr double TIME_SCALE = 20;
// Real seconds for anything the node is waited for; generous for sanitizers.
constexpr double WAIT_S = 120;

using node_texts::SERVING;
// A job of 1024 readings from 100 to 1000 MHz: long enough to be cut.
extern const char* const LONG_SCAN;
// A job of 10 readings.
extern const char* const SHORT_SCAN;

using Console = e2e::Transcript;

// Waits for the next cycle's broker start to end in the serving state.
bool wait_serving(Console& console);

// A real broker and the node booted against it, serving its first cycle;
// failures to get there are reported to the running test.
struct Rig {
    Rig();
    e2e::Broker broker;
    e2e::LocalNode node;
    Console& console;
};

// The heap of an idle node: the four thread stacks and the storage of the
// work queue and of the main thread's wake-up queue, nothing else.
size_t idle_heap();

// A serving node with nothing left from earlier cycles: four threads (three
// when the broker connect failed and the receive loop ended at once), the
// announce timer alone, an empty work queue and the heap at its idle level.
testing::AssertionResult left_clean(bool receiveLoop = true);

}  // namespace soak
