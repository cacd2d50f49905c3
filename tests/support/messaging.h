// Test support for the broker messaging modules: received copies, the work
// queue's contents, the processor's clock and heap limits.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/host/kernel_api.h"
#include "platform/host/kernel_host.h"
#include "tests/support/node_texts.h"
#include "tests/support/console.h"
#include "tests/support/poll.h"
#include "messaging/broker_events.h"
#include "messaging/mqtt_client.h"
#include "node/work_queue.h"
#include "simplelink.h"
#include "kernel.h"

namespace msg_test {

using node_texts::ALL_TOPIC;
using node_texts::OWN_TOPIC;
const uint32_t TOPIC_OFFSET = sizeof(publishMsgHeader);

inline uint32_t payload_offset(const std::string& topic) { return (uint32_t)topic.size() + 13; }

// A received-message copy laid out as the broker callback makes it.
inline msgQueue received(const std::string& topic, const std::string& payload) {
    size_t size = topic.size() + payload.size() + 14;
    char* block = (char*)kernel_malloc(size);
    publishMsgHeader header = {(uint32_t)topic.size(), (uint32_t)payload.size(), 0, 0, 2};
    memcpy(block, &header, sizeof(header));
    memcpy(block + TOPIC_OFFSET, topic.data(), topic.size());
    block[TOPIC_OFFSET + topic.size()] = '\0';
    memcpy(block + payload_offset(topic), payload.data(), payload.size());
    block[size - 1] = '\0';
    msgQueue e = {EVT_MSG_RECEIVED, block, (int32_t)topic.size()};
    return e;
}

// Every element waiting in the work queue, oldest first, without waiting.
inline std::vector<msgQueue> take_all() {
    std::vector<msgQueue> out;
    msgQueue e;
    struct timespec now;
    kernel_clock_gettime(CLOCK_REALTIME, &now);
    while (g_PBQueue.load() != NULL &&
           mq_timedreceive(g_PBQueue.load(), (char*)&e, sizeof(e), NULL, &now) == (ssize_t)sizeof(e)) {
        out.push_back(e);
    }
    return out;
}

inline void drain() {
    for (const msgQueue& e : take_all()) {
        if (e.event == EVT_MSG_RECEIVED) kernel_free(e.msgPtr);
    }
}

// The heap's capacity for one scope.
class HeapLimit {
public:
    explicit HeapLimit(size_t capacity) { kernel::heap_set_capacity(capacity); }
    ~HeapLimit() { kernel::heap_set_capacity(saved_); }

private:
    size_t saved_ = kernel::heap_capacity();
};

// The topics as the start-up builds them and the cycle's table of them.
inline void use_subscription_topics() {
    Mqtt_TakeSettings();
    for (int i = 0; i < TOPIC_COUNT; i++) topic[i] = SUBSCRIPTION_TOPICS[i];
}

// The processor's running clock, as sl_DeviceGet reads it.
inline SlDateTime_t processor_clock() {
    SlDateTime_t t;
    memset(&t, 0, sizeof(t));
    uint8_t option = SL_DEVICE_GENERAL_DATE_TIME;
    uint16_t length = sizeof(t);
    sl_DeviceGet(SL_DEVICE_GENERAL, &option, &length, (uint8_t*)&t);
    return t;
}

// A fixture with the work queue open and the console captured.
class QueueTest : public ConsoleTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(MQTT_OpenQueue());
        use_subscription_topics();
        ConsoleTest::SetUp();
        heapBefore_ = kernel::heap_used();
    }
    void TearDown() override {
        drain();
        MQTT_CloseQueue();
    }
    // Bytes of heap in use beyond the level at the start of the test.
    long heap_growth() const { return (long)kernel::heap_used() - (long)heapBefore_; }

private:
    size_t heapBefore_ = 0;
};

}  // namespace msg_test
