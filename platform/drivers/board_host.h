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

// One device's board time: busy until a kernel-time deadline.
struct DeviceTime {
    std::atomic<uint64_t> busyUntilNs{0};
};

void hw_charge(DeviceTime& device, uint64_t ns);

// Charges `ns` of board time to a device under --hw-timing.
inline void hw_delay(DeviceTime& device, uint64_t ns) {
    if (hw_timing()) hw_charge(device, ns);
}

// Gives the terminal back the settings it had before the console opened.
// Async-signal-safe.
void uart_restore_terminal();

// Called when the application processor comes out of reset (the board's
// first start-up step); the program entry sets it to bring the virtual
// board up.
extern void (*board_power_on)();

}  // namespace host
