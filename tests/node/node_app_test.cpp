#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "host/kernel_host.h"
#include "tests/support/console.h"
#include "node/node_app.h"

namespace {

using NodeApp = ConsoleTest;

TEST_F(NodeApp, PrintBorderWritesExactlyNCharacters) {
    const struct {
        char ch;
        int n;
        std::string out;
    } cases[] = {{'=', 0, ""}, {'=', -3, ""}, {'*', 1, "*"}, {'=', 44, std::string(44, '=')}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.n);
        printBorder(c.ch, c.n);
        EXPECT_EQ(console(), c.out);
    }
}

TEST_F(NodeApp, DisplayBannerFramesTheName) {
    const std::string stars = "\t\t " + std::string(49, '*') + "\n\r";
    DisplayBanner("Skarvel Demo");
    EXPECT_EQ(console(), "\n\n\n\r" + stars + "\t\t    CC3220 Skarvel Demo Application       \n\r" + stars +
                             "\n\n\n\r");
}

std::atomic<bool> gRelease{false};
std::atomic<bool> gRunning{false};

void* parked(void*) {
    gRunning.store(true);
    while (!gRelease.load()) usleep(1000);
    return NULL;
}

bool eventually(bool (*condition)()) {
    for (int i = 0; i < 5000 && !condition(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return condition();
}

// A thread's stack is charged to the kernel heap while it lives.
TEST_F(NodeApp, ThreadStacksAreChargedAndGivenBack) {
    size_t before = kernel::heap_used();
    int alive = kernel::threads_alive();
    ASSERT_EQ(CreateDetachedThread(parked, 2, 2048), 0);
    ASSERT_TRUE(eventually([] { return gRunning.load(); }));
    EXPECT_EQ(kernel::heap_used(), before + kernel::heap_block_cost(2048));
    gRelease.store(true);
    static int sAlive;
    sAlive = alive;
    ASSERT_TRUE(eventually([] { return kernel::threads_alive() == sAlive; }));
    EXPECT_EQ(kernel::heap_used(), before);
}

TEST_F(NodeApp, ThreadCreationFailsCleanly) {
    size_t before = kernel::heap_used();
    EXPECT_NE(CreateDetachedThread(parked, 16, 2048), 0) << "priorities run 0 to 15";
    size_t saved = kernel::heap_capacity();
    kernel::heap_set_capacity(before + 1000);
    EXPECT_NE(CreateDetachedThread(parked, 1, 4096), 0) << "the stack does not fit";
    kernel::heap_set_capacity(saved);
    EXPECT_EQ(kernel::heap_used(), before);
}

}  // namespace
