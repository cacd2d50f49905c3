// The host's board drivers: their settings on the command line of sweepnode
// and what they share among themselves.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "host/command_line.h"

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
// --hw-timing alone, for tests.
void set_hw_timing(bool on);

// Charges `ns` of board time to a device under --hw-timing. The device is
// busy until a kernel-time deadline, slept off once a tick or more is due,
// so a burst of short operations costs few sleeps and none drifts.
void hw_delay(std::atomic<uint64_t>& busyUntilNs, uint64_t ns);

}  // namespace host::drivers

namespace host {

// Gives the terminal back the settings it had before the console opened.
// Async-signal-safe.
void uart_restore_terminal();

}  // namespace host
