// The console in firmware tests: captured per test by a fixture, and read
// over time for what other threads print on it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/host/devices.h"
#include "tests/support/poll.h"

namespace e2e {

// Console bytes gathered from now until `enough` holds of them, or after
// `seconds` of real time: what other threads print.
inline std::string console_until(const std::function<bool(const std::string&)>& enough, double seconds = 30) {
    std::string out;
    poll_until([&] { return enough(out += host::uart_take_output()); }, seconds);
    return out;
}

}  // namespace e2e

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { host::uart_take_output(); }
    // Console bytes written since the last call.
    static std::string console() { return host::uart_take_output(); }
};
