// Shared inside the kernel layer only.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>

namespace kernel {

// The host moment at which kernel time reaches `us`.
std::chrono::steady_clock::time_point real_deadline(uint64_t us);
uint64_t timespec_us(const struct timespec& t);

// Charges `bytes` to the heap as one block; false when it does not fit.
bool heap_charge(size_t bytes);
void heap_release(size_t bytes);

}  // namespace kernel
