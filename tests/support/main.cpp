// Test programs start with the console captured and open.
#include <gtest/gtest.h>

#include "host/devices.h"
#include "uart_term/uart_term.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    host::uart_capture(true);
    InitTerm();
    host::uart_take_output();
    return RUN_ALL_TESTS();
}
