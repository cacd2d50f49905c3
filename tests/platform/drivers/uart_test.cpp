#include <gtest/gtest.h>

#include <string>

#include "host/devices.h"
#include "host/kernel_host.h"
#include "drivers/board_host.h"
#include "tests/support/console.h"
#include "drivers/UART.h"

namespace {

using Uart = ConsoleTest;

UART_Params console_params() {
    UART_Params p;
    UART_Params_init(&p);
    p.readReturnMode = UART_RETURN_FULL;
    p.readDataMode = UART_DATA_BINARY;
    p.writeDataMode = UART_DATA_BINARY;
    p.readEcho = UART_ECHO_OFF;
    return p;
}

TEST_F(Uart, BytesPassUnchangedBothWays) {
    UART_Params p = console_params();
    UART_Handle uart = UART_open(0, &p);
    ASSERT_NE(uart, nullptr);
    const std::string bytes("a\n\r\r\n\0\x7f\xff", 8);
    EXPECT_EQ(UART_writePolling(uart, bytes.data(), bytes.size()), 8);
    EXPECT_EQ(console(), bytes);
    host::uart_feed_input(bytes);
    char in[8];
    EXPECT_EQ(UART_readPolling(uart, in, sizeof(in)), 8);
    EXPECT_EQ(std::string(in, 8), bytes);
    EXPECT_EQ(UART_control(uart, UART_CMD_RXDISABLE, nullptr), 0);
}

TEST_F(Uart, OpenRefusesTranslationEchoAndOtherPorts) {
    const struct {
        const char* name;
        uint_least8_t index;
        void (*change)(UART_Params&);
    } cases[] = {
        {"second port", 1, [](UART_Params&) {}},
        {"text reads", 0, [](UART_Params& p) { p.readDataMode = UART_DATA_TEXT; }},
        {"text writes", 0, [](UART_Params& p) { p.writeDataMode = UART_DATA_TEXT; }},
        {"echo", 0, [](UART_Params& p) { p.readEcho = UART_ECHO_ON; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UART_Params p = console_params();
        c.change(p);
        EXPECT_EQ(UART_open(c.index, &p), nullptr);
    }
    EXPECT_EQ(UART_open(0, nullptr), nullptr) << "the defaults translate and echo";
}

// 10 bits a byte at 115200 baud: 1152 bytes take 100 ms.
TEST_F(Uart, HwTimingTakesTheLinesTime) {
    UART_Params p = console_params();
    UART_Handle uart = UART_open(0, &p);
    host::drivers::set_hw_timing(true);
    std::string text(1152, 'x');
    uint64_t start = kernel::now_us();
    UART_writePolling(uart, text.data(), text.size());
    uint64_t us = kernel::now_us() - start;
    host::drivers::set_hw_timing(false);
    EXPECT_GE(us, 99000u);
    EXPECT_EQ(console(), text);
}

}  // namespace
