// The host's board drivers: their settings on the command line of sweepnode
// and what they share among themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/host/command_line.h"

namespace host::drivers {

struct Settings {
    bool hwTiming = false;  // --hw-timing: the board's times
    std::string traceFile;  // --trace FILE: empty, no trace
    std::string vcdFile;    // --vcd FILE: empty, no signal dump
};
// The drivers' command-line options, written into `s`.
cli::Options options(Settings& s);
// Applies `s`; false when the trace file or the signal dump cannot be
// written, `error` says so.
bool configure(const Settings& s, std::string* error);
// Hooks the drivers to the kernel before any firmware thread runs: a thread
// about to wait hands over its held console bytes and pays the board time
// it owes; an interrupt or timer handler starts owing nothing.
void hook_kernel();

// --hw-timing: off, a driver call charges nothing.
inline std::atomic<bool>& hw_timing_flag() {
    static std::atomic<bool> on{false};
    return on;
}
inline bool hw_timing() { return hw_timing_flag().load(std::memory_order_relaxed); }
// --hw-timing alone, for tests.
inline void set_hw_timing(bool on) { hw_timing_flag().store(on); }

// One device's board time: busy until a kernel-time deadline, so that
// threads sharing it take turns.
struct DeviceTime {
    std::atomic<uint64_t> busyUntilNs{0};
};

// Where the calling thread stands in the board's time, in kernel
// nanoseconds: kernel time, or later by the device time it still owes, or
// where its last device work ended while host work since then overlaps it.
// The stamp of a board event.
uint64_t board_now_ns();
// How far a thread's board time may lag behind kernel time.
uint64_t board_lag_most_ns();

// Reserves `ns` of the device's time for the calling thread after what it
// owes: the device works from the returned kernel time, in nanoseconds, and
// the thread blocks on the board until it is done. The time is owed as a
// deadline in kernel time and paid by sleeping until it once enough is owed
// to be worth a host sleep (hw_pay_due), and at the latest before the
// thread waits.
uint64_t hw_reserve(DeviceTime& device, uint64_t ns);
void hw_pay_due();
// Both at once.
void hw_charge(DeviceTime& device, uint64_t ns);

inline void hw_delay(DeviceTime& device, uint64_t ns) {
    if (hw_timing()) [[unlikely]] hw_charge(device, ns);
}

}  // namespace host::drivers

namespace host {

// The console bytes held back (uart.cpp): handed to the console's writer,
// to go out while the caller waits; or written out before returning.
void uart_hand_over();
void uart_flush();

// Gives the terminal back the settings it had before the console opened.
// Async-signal-safe.
void uart_restore_terminal();

}  // namespace host
