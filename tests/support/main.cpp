// Test programs start with the drivers hooked to the kernel, as boot hooks
// them, and the console captured and open.
#include <gtest/gtest.h>

#include "platform/drivers/board_host.h"
#include "platform/host/devices.h"
#include "uart_term/uart_term.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    host::drivers::hook_kernel();
    host::uart_capture(true);
    InitTerm();
    host::uart_take_output();
    return RUN_ALL_TESTS();
}
