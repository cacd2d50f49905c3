// Shared by the host's board drivers and the program entry.
#pragma once

#include <atomic>
#include <cstdint>

namespace host {

// Charges `ns` of board time to a device under --hw-timing. The device is
// busy until a kernel-time deadline, slept off once a tick or more is due,
// so a burst of short operations costs few sleeps and none drifts.
void hw_delay(std::atomic<uint64_t>& busyUntilNs, uint64_t ns);

// Gives the terminal back the settings it had before the console opened.
// Async-signal-safe.
void uart_restore_terminal();

// Called when the application processor comes out of reset (the board's
// first start-up step); the program entry sets it to bring the virtual
// board up.
extern void (*board_power_on)();

}  // namespace host
