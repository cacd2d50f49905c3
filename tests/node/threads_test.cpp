/*
 * Checks thread creation against the kernel's own books: heap in use and threads alive are noted
 * first, and must return to those values once a thread ends or fails to start.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/host/kernel_host.h"
#include "tests/support/poll.h"
#include "node/threads.h"

namespace {

std::atomic<bool> gRelease{false};
std::atomic<bool> gRunning{false};

void* parked(void*) {
    gRunning.store(true);
    while (!gRelease.load()) usleep(1000);
    return NULL;
}

// A thread's stack is charged to the kernel heap while it lives.
TEST(Threads, ThreadStacksAreChargedAndGivenBack) {
    size_t before = kernel::heap_used();
    int alive = kernel::threads_alive();
    ASSERT_EQ(CreateDetachedThread(NODE_THREADS[RECEIVE_LOOP_THREAD], parked), 0);
    // The thread must be running before the heap is compared, and gRelease holds it there until
    // the charge has been read.
    ASSERT_TRUE(e2e::eventually([] { return gRunning.load(); }, 5000));
    EXPECT_EQ(kernel::heap_used(), before + kernel::heap_block_cost(NODE_THREADS[RECEIVE_LOOP_THREAD].stackSize));
    gRelease.store(true);
    ASSERT_TRUE(e2e::eventually([&] { return kernel::threads_alive() == alive; }, 5000));
    EXPECT_EQ(kernel::heap_used(), before);
}

TEST(Threads, ThreadCreationFailsCleanly) {
    size_t before = kernel::heap_used();
    const NodeThread tooHigh = {"tooHigh", 16, 2048};
    EXPECT_NE(CreateDetachedThread(tooHigh, parked), 0) << "priorities run 0 to 15";
    size_t saved = kernel::heap_capacity();
    // Leaves 1000 bytes free, less than the main thread's stack needs. The capacity is shared by
    // the whole process, so it is put back below.
    kernel::heap_set_capacity(before + 1000);
    EXPECT_NE(CreateDetachedThread(NODE_THREADS[MAIN_THREAD], parked), 0) << "the stack does not fit";
    kernel::heap_set_capacity(saved);
    EXPECT_EQ(kernel::heap_used(), before);
}

}  // namespace
