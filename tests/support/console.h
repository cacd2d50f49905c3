// Fixture for firmware tests: console output captured per test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "host/devices.h"

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { host::uart_take_output(); }
    // Console bytes written since the last call.
    static std::string console() { return host::uart_take_output(); }
};
