// Waiting in tests for what another thread does, on kernel time.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "host/kernel_host.h"

// Polls until `done` holds or `kernelMs` of kernel time have passed.
inline bool eventually(const std::function<bool()>& done, uint64_t kernelMs) {
    const uint64_t end = kernel::now_ms() + kernelMs;
    while (!done()) {
        if (kernel::now_ms() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}
