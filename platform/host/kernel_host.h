// The kernel's host-side controls: clock scale, heap accounting, contexts.
// Used by platform/ and by tests, never by the firmware.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/host/command_line.h"

namespace kernel {

// What the kernel is brought up with (sweepnode's --time-scale and --heap).
struct Settings {
    double timeScale = 1.0;
    size_t heapBytes = 32768;
};
// The kernel's command-line options, written into `s`.
cli::Options options(Settings& s);
// Applies `s`: the clock's scale and the heap's capacity.
void configure(const Settings& s);

// Kernel time in microseconds since the process started, at the time scale.
uint64_t now_us();
inline uint64_t now_ms() { return now_us() / 1000; }
// Kernel time runs `scale` times faster than real time (set before use).
void set_time_scale(double scale);
double time_scale();
// Blocks the caller for `us` microseconds of kernel time.
void sleep_us(uint64_t us);
// Blocks the caller until kernel time `us`, settling nothing first.
void sleep_until_us(uint64_t us);

// Every kernel and platform call that blocks a firmware thread calls this
// first, without holding a lock: the drivers' hook settles what the thread
// owes (console bytes still held, board time still due).
void before_wait();
void set_before_wait(void (*hook)());
// The interrupt and clock contexts call this as each handler starts: the
// drivers' hook forgets what an earlier handler left owing.
void handler_starts();
void set_handler_starts(void (*hook)());
// For a wait loop under `lock`: the first time, settles with the lock
// released and returns true (the loop looks again); then false.
inline bool settled_first(std::unique_lock<std::mutex>& lock, bool* settled) {
    if (*settled) return false;
    *settled = true;
    lock.unlock();
    before_wait();
    lock.lock();
    return true;
}

// The kernel heap: capacity, bytes in use (blocks and thread stacks, with
// the board heap's per-block overhead) and the high-water mark.
void heap_set_capacity(size_t bytes);
size_t heap_capacity();
size_t heap_used();
size_t heap_high_water();
void heap_reset_high_water();
// The most in use since the last call (a window's peak, which a sample of
// heap_used() between two calls would miss).
size_t heap_take_peak();
// Bytes one allocation of `size` costs on the board heap.
size_t heap_block_cost(size_t size);

// Interrupt and clock contexts: the calling thread is marked so that an
// allocation from it is caught as a fault.
void enter_interrupt_context();
bool in_interrupt_context();

// Number of firmware threads alive (created and not yet returned).
int threads_alive();
// Number of kernel timers that exist.
int timers_alive();
// Elements queued in the named queue, -1 if it was never opened.
long queue_depth(const char* name);

// Reports a violation of the kernel's rules and aborts the process.
[[noreturn]] void fault(const char* what);

}  // namespace kernel
