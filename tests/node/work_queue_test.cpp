/*
 * Tests the node's bounded work queue: order, the reaction to a full queue, the release of message
 * copies and what happens across close and reopen. Tests post elements with a tag, drain the queue
 * with taken() and compare tags, console text and heap use. The queue is global kernel state that
 * outlives its descriptor, so the fixture has to empty it after each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/host/kernel_api.h"
#include "platform/host/kernel_host.h"
#include "tests/support/console.h"
#include "node/coordination.h"
#include "node/work_queue.h"

namespace {

const char CLOGGED[] = "Clogged queue! :(\n\r";

// The tag travels in topLen, which lets a test tell elements of the same event apart after they
// have been through the queue.
msgQueue element(int32_t event, int32_t tag = 0, void* copy = NULL) {
    msgQueue e;
    e.event = event;
    e.msgPtr = copy;
    e.topLen = tag;
    return e;
}

// Runs `body` on a thread marked as interrupt context, as a push button's callback.
template <typename Body>
void from_interrupt(Body body) {
    std::thread isr([&] {
        kernel::enter_interrupt_context();
        body();
    });
    isr.join();
}

class WorkQueue : public ConsoleTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(MQTT_OpenQueue());
        ConsoleTest::SetUp();
    }
    void TearDown() override {
        // A test may have closed the queue itself. It is opened again so that leftovers can be
        // drained; otherwise they would turn up in the next test.
        if (g_PBQueue.load() == NULL) {
            ASSERT_TRUE(MQTT_OpenQueue());
        }
        taken();
        MQTT_CloseQueue();
    }
    // Every element waiting, oldest first, without waiting for more.
    static std::vector<msgQueue> taken() {
        std::vector<msgQueue> out;
        msgQueue e;
        struct timespec now;
        // The deadline is the present moment: a waiting element is still handed over, but an empty
        // queue ends the loop at once instead of blocking.
        kernel_clock_gettime(CLOCK_REALTIME, &now);
        while (mq_timedreceive(g_PBQueue.load(), (char*)&e, sizeof(e), NULL, &now) == sizeof(e)) {
            out.push_back(e);
        }
        return out;
    }
    // Tags run from `first` to the last slot. fill(0) posts eight elements; fill(1) posts tags 1
    // to 7 behind one that is already waiting, so both leave the queue full.
    static void fill(int first) {
        for (int i = first; i < WORK_QUEUE_DEPTH; i++) {
            msgQueue e = element(EVT_PUBLISH_ANNOUNCE, i);
            ASSERT_EQ(MQTT_SendMsgToQueue(&e), 0);
        }
    }
};

TEST_F(WorkQueue, EightPostsArriveInOrderAndTheNinthFails) {
    fill(0);
    msgQueue ninth = element(EVT_PUBLISH_SCAN_DATA, 8);
    EXPECT_EQ(MQTT_SendMsgToQueue(&ninth), -1);
    EXPECT_EQ(console(), CLOGGED);
    std::vector<msgQueue> got = taken();
    ASSERT_EQ(got.size(), 8u);
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(got[i].event, EVT_PUBLISH_ANNOUNCE);
        EXPECT_EQ(got[i].topLen, i);
    }
}

TEST_F(WorkQueue, OpeningSetsTheQueueSettings) {
    struct mq_attr attr;
    ASSERT_EQ(mq_getattr(g_PBQueue.load(), &attr), 0);
    EXPECT_EQ(attr.mq_maxmsg, 8);
    EXPECT_EQ(attr.mq_msgsize, (long)sizeof(msgQueue));
    EXPECT_EQ(attr.mq_flags & O_NONBLOCK, 0);
}

TEST_F(WorkQueue, ReactionBPostsAtOnceWhenThereIsRoom) {
    msgQueue reset = element(EVT_RESET_REQUEST);
    MQTT_SendMsgToQueueUnclog(&reset, QUEUE_FULL_THROW_FIRST);
    EXPECT_EQ(console(), "");
    std::vector<msgQueue> got = taken();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].event, EVT_RESET_REQUEST);
}

// A reset request from a push button evicts the oldest element, here a
// received message whose copy is released afterwards by a thread.
TEST_F(WorkQueue, ReactionBEvictsTheOldestAndReleasesItsCopy) {
    size_t before = kernel::heap_used();
    void* copy = kernel_malloc(40);
    msgQueue received = element(EVT_MSG_RECEIVED, 5, copy);
    ASSERT_EQ(MQTT_SendMsgToQueue(&received), 0);
    fill(1);
    msgQueue reset = element(EVT_RESET_REQUEST, 99);
    // The first try fails and prints CLOGGED, then the reaction prints its text, evicts the oldest
    // element and posts again. Tag 5 is gone, 1 to 7 move up and the reset with tag 99 comes last.
    from_interrupt([&] { MQTT_SendMsgToQueueUnclog(&reset, QUEUE_FULL_THROW_FIRST); });
    EXPECT_EQ(console(), std::string(CLOGGED) + QUEUE_FULL_THROW_FIRST);

    std::vector<msgQueue> got = taken();
    ASSERT_EQ(got.size(), 8u);
    for (int i = 0; i < 7; i++) EXPECT_EQ(got[i].topLen, i + 1);
    EXPECT_EQ(got[7].event, EVT_RESET_REQUEST);
    EXPECT_EQ(got[7].topLen, 99);

    // The evicted copy still counts against the heap here: it was only set aside, and
    // MQTT_ReleaseEvicted gives it back.
    EXPECT_EQ(kernel::heap_used(), before + kernel::heap_block_cost(40));
    MQTT_ReleaseEvicted();
    EXPECT_EQ(kernel::heap_used(), before);
}

TEST_F(WorkQueue, SetAsideCopiesAreAllReleased) {
    size_t before = kernel::heap_used();
    for (int round = 0; round < 3; round++) {
        // The sizes 16, 17 and 18 make three separate copies, evicted one per round. By the time
        // the queue is closed the heap must be back at `before`.
        msgQueue received = element(EVT_MSG_RECEIVED, round, kernel_malloc(16 + round));
        ASSERT_EQ(MQTT_SendMsgToQueue(&received), 0);
        fill(1);
        msgQueue scan = element(EVT_PUBLISH_SCAN_DATA);
        MQTT_SendMsgToQueueUnclog(&scan, QUEUE_FULL_UNCLOGGING);
        taken();
    }
    MQTT_CloseQueue();
    EXPECT_EQ(kernel::heap_used(), before);
}

TEST_F(WorkQueue, PostsToAClosedQueueFailWithoutDraining) {
    MQTT_CloseQueue();
    EXPECT_EQ(g_PBQueue.load(), (mqd_t)NULL);
    msgQueue announce = element(EVT_PUBLISH_ANNOUNCE);
    EXPECT_EQ(MQTT_SendMsgToQueue(&announce), -1);
    msgQueue terminate = element(EVT_THREAD_TERMINATE);
    MQTT_SendMsgToQueueUnclog(&terminate, QUEUE_FULL_THROW_FIRST);
    // The plain post prints the first CLOGGED. The second post prints one for its first try, then
    // the reaction, then another for its retry.
    EXPECT_EQ(console(), std::string(CLOGGED) + CLOGGED + QUEUE_FULL_THROW_FIRST + CLOGGED);
    EXPECT_EQ(kernel::queue_depth(WORK_QUEUE_NAME), 0);
}

// The queue outlives its descriptor: the next cycle's reader gets what was left.
TEST_F(WorkQueue, ElementsLeftAtCloseArriveAfterReopening) {
    msgQueue announce = element(EVT_PUBLISH_ANNOUNCE, 7);
    ASSERT_EQ(MQTT_SendMsgToQueue(&announce), 0);
    MQTT_CloseQueue();
    ASSERT_TRUE(MQTT_OpenQueue());
    std::vector<msgQueue> got = taken();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].topLen, 7);
}

}  // namespace
