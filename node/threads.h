// The node's threads: the one table of their attributes, the one way they
// are made, and the halt that ends a thread for good.
#pragma once

#include <cstddef>

#include "kernel.h"

struct NodeThread {
    const char* name;  // the thread's body
    int priority;      // 0 (idle) to 15; a higher one pre-empts a lower one
    size_t stackSize;  // bytes, taken from the kernel heap while it lives
};

enum NodeThreadIndex {
    MAIN_THREAD,          // start-up, the application cycle and every scan job
    SL_TASK_THREAD,       // the network processor driver's event thread
    PUBLISHER_THREAD,     // MqttClient: the work queue's only reader
    RECEIVE_LOOP_THREAD,  // MqttClientThread: the MQTT library's receive loop
    NODE_THREAD_COUNT
};

inline constexpr NodeThread NODE_THREADS[NODE_THREAD_COUNT] = {
    {"mainThread", 1, 4096},
    {"sl_Task", 9, 4096},
    {"MqttClient", 2, 4096},
    {"MqttClientThread", 2, 2048},
};

// Creates a detached thread running body(arg) with the priority and stack of
// `attrs`, its handle in `thread` when given: 0, or the failing call's error
// number. Threads only (and main before the kernel starts).
int CreateDetachedThread(const NodeThread& attrs, void* (*body)(void*), void* arg = NULL, pthread_t* thread = NULL);

// A halted thread waits for ever without using the processor.
[[noreturn]] void halt_forever(void);
