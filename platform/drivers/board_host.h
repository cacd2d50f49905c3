// Shared by the host's board drivers and the program entry.
#pragma once

#include <atomic>
#include <cstdint>

namespace host {

// The board's times (--hw-timing): off, a driver call charges nothing.
inline std::atomic<bool>& hw_timing_flag() {
    static std::atomic<bool> on{false};
    return on;
}
inline bool hw_timing() { return hw_timing_flag().load(std::memory_order_relaxed); }
inline void hw_timing_set(bool on) { hw_timing_flag().store(on); }

// One device's board time: busy until a kernel-time deadline, so that
// threads sharing it take turns.
struct DeviceTime {
    std::atomic<uint64_t> busyUntilNs{0};
};

// Charges `ns` of the device's time to the calling thread, which blocks on
// the board until the device is done: the time is owed as a deadline in
// kernel time and paid by sleeping until it, once enough is owed to be worth
// a host sleep, and at the latest before the thread waits.
void hw_charge(DeviceTime& device, uint64_t ns);

inline void hw_delay(DeviceTime& device, uint64_t ns) {
    if (hw_timing()) [[unlikely]] hw_charge(device, ns);
}

// Writes out the console bytes held back (uart.cpp).
void uart_flush();

// Gives the terminal back the settings it had before the console opened.
// Async-signal-safe.
void uart_restore_terminal();

// Called when the application processor comes out of reset (the board's
// first start-up step); the program entry sets it to bring the virtual
// board up.
extern void (*board_power_on)();

}  // namespace host
