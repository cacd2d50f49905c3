// The broker event callback: the received-message copy, its queue element,
// the acknowledgement lines and the end of the cycle on a lost connection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/messaging.h"
#include "messaging/broker_events.h"
#include "mqttclient.h"
#include "node/node_app.h"
#include "tests/support/node_texts.h"

namespace {

using msg_test::take_all;

void deliver(const std::string& topicText, const std::string& payload, uint8_t qosLevel, bool retain, bool dup) {
    // Topic and payload go in with explicit lengths, as the callback must not look for a
    // terminator; a payload may hold a NUL in its middle.
    MQTTClient_RecvMetaDataCB_t meta = {topicText.data(), (int32_t)topicText.size(), dup, qosLevel, retain};
    MqttClientCallback(MQTT_CLIENT_RECV_CB_EVENT, &meta, sizeof(meta), (void*)payload.data(),
                       (uint32_t)payload.size());
}

void operation(uint32_t type, const void* data, uint32_t dataLen) {
    MQTTClient_OperationMetaDataCB_t meta = {type};
    MqttClientCallback(MQTT_CLIENT_OPERATION_CB_EVENT, &meta, sizeof(meta), (void*)data, dataLen);
}

class BrokerEvents : public msg_test::QueueTest {};

TEST_F(BrokerEvents, AMessageBecomesOneCopyOnTheQueue) {
    struct Case {
        std::string topic;
        std::string payload;
        uint8_t qos;
        bool retain;
        bool dup;
        std::string console;
    };
    const std::vector<Case> cases = {
        {"skarvel/management", "{\"x\": 1}", 2, false, false,
         "\n\rMsg Recvd. by client\n\rTOPIC: skarvel/management\n\rPAYLOAD: {\"x\": 1}\n\rQOS: 2\n\r"},
        {"a", "", 0, false, false, "\n\rMsg Recvd. by client\n\rTOPIC: a\n\rPAYLOAD: \n\rQOS: 0\n\r"},
        {"skarvel/clients/command/" + node_texts::MAC, "scan", 1, true, true,
         "\n\rMsg Recvd. by client\n\rTOPIC: skarvel/clients/command/" + node_texts::MAC + "\n\rPAYLOAD: scan\n\r"
         "QOS: 1\n\rRetained\n\rDuplicate\n\r"},
        {"t/u", std::string("ab\0cd", 5), 2, true, false,
         "\n\rMsg Recvd. by client\n\rTOPIC: t/u\n\rPAYLOAD: ab\n\rQOS: 2\n\rRetained\n\r"},
        // Terminal controls are shown as text on the console, kept in the copy.
        {"t/\x1b[2J", "\x1b]0;x\x07\xc2\x9b" "1m{\"a\": 1}\x7f", 0, false, false,
         "\n\rMsg Recvd. by client\n\rTOPIC: t/\\x1B[2J\n\rPAYLOAD: \\x1B]0;x\\x07\\xC2\\x9B1m{\"a\": 1}\\x7F\n\r"
         "QOS: 0\n\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic);
        size_t before = kernel::heap_used();
        deliver(c.topic, c.payload, c.qos, c.retain, c.dup);
        EXPECT_EQ(c.console, console());
        size_t size = c.topic.size() + c.payload.size() + 14;
        EXPECT_EQ(before + kernel::heap_block_cost(size), kernel::heap_used()) << "one block of the copy's size";

        std::vector<msgQueue> queued = take_all();
        ASSERT_EQ(1u, queued.size());
        EXPECT_EQ(EVT_MSG_RECEIVED, queued[0].event);
        EXPECT_EQ((int32_t)c.topic.size(), queued[0].topLen);
        const char* block = (const char*)queued[0].msgPtr;
        publishMsgHeader header;
        memcpy(&header, block, sizeof(header));
        EXPECT_EQ(12u, sizeof(publishMsgHeader));
        EXPECT_EQ(c.topic.size(), header.topicLen);
        EXPECT_EQ(c.payload.size(), header.payLen);
        EXPECT_EQ(c.retain ? 1 : 0, header.retain);
        EXPECT_EQ(c.dup ? 1 : 0, header.dup);
        EXPECT_EQ(c.qos, header.qos);
        EXPECT_EQ(c.topic, std::string(block + 12, c.topic.size()));
        EXPECT_EQ('\0', block[12 + c.topic.size()]);
        EXPECT_EQ(c.payload, std::string(block + c.topic.size() + 13, c.payload.size()));
        EXPECT_EQ('\0', block[size - 1]);
        kernel_free(queued[0].msgPtr);
    }
}

TEST_F(BrokerEvents, AFullQueueDropsTheCopy) {
    for (int i = 0; i < WORK_QUEUE_DEPTH; i++) {
        // These elements carry no block, so any heap growth at the end could only come from the
        // message delivered afterwards.
        msgQueue e = {EVT_PUBLISH_ANNOUNCE, NULL, 0};
        ASSERT_EQ(0, MQTT_SendMsgToQueue(&e));
    }
    deliver("skarvel/management", "x", 2, false, false);
    // The message is printed before the post is tried, so its lines on the console do not prove
    // that it was queued. When the post fails, the callback still owns the copy and has to release
    // it.
    EXPECT_EQ(
        "\n\rMsg Recvd. by client\n\rTOPIC: skarvel/management\n\rPAYLOAD: x\n\rQOS: 2\n\r"
        "Clogged queue! :(\n\r\n\n\rQueue is full\n\n\r",
        console());
    EXPECT_EQ(0, heap_growth());
}

TEST_F(BrokerEvents, ACopyTheHeapCannotHoldIsLost) {
    // The payload alone is as large as the whole heap, so with header, topic and terminators the
    // copy can never fit. None of the message's lines appear, only the failure.
    std::string big(kernel::heap_capacity(), 'x');
    deliver("skarvel/management", big, 2, false, false);
    EXPECT_EQ("malloc failed: recv_cb\n\r", console());
    EXPECT_TRUE(take_all().empty());
    EXPECT_EQ(0, heap_growth());
}

TEST_F(BrokerEvents, AcknowledgementsArePrinted) {
    struct Case {
        uint32_t type;
        std::vector<uint8_t> data;
        std::string console;
    };
    const char text[] = "done";
    const std::vector<uint8_t> textBytes(text, text + sizeof(text));
    const std::vector<Case> cases = {
        {MQTT_PACKET_CONNACK, {0x00, 0x00}, "CONNACK:\n\rConnection Success\n\r"},
        {MQTT_PACKET_CONNACK, {0x05, 0x00}, "CONNACK:\n\rConnection Error: 5\n\r"},
        // The flags byte is high; only the return code decides.
        {MQTT_PACKET_CONNACK, {0x00, 0x01}, "CONNACK:\n\rConnection Success\n\r"},
        {MQTT_PACKET_CONNACK, {0x05, 0x01}, "CONNACK:\n\rConnection Error: 261\n\r"},
        {MQTT_PACKET_PUBACK, textBytes, "PubAck:\n\rdone\n\r"},
        {MQTT_PACKET_UNSUBACK, textBytes, "UnSub Ack \n\rdone\n\r"},
        {MQTT_PACKET_SUBACK, {2, 1},
         "Sub Ack:\n\rGranted QoS Levels are:\n\rskarvel/clients/command_to_all/ :QoS 2\n\r"
         "skarvel/clients/command/" + node_texts::MAC + " :QoS 1\n\r"},
        {MQTT_PACKET_SUBACK, {2, 2, 2, 2, 0, 0},
         "Sub Ack:\n\rGranted QoS Levels are:\n\rskarvel/clients/command_to_all/ :QoS 2\n\r"
         "skarvel/clients/command/" + node_texts::MAC + " :QoS 2\n\rskarvel/management :QoS 2\n\r"
         "skarvel/placeholder :QoS 2\n\r"},
        {7, {0}, ""},
    };
    for (const Case& c : cases) {
        uint16_t value = 0;
        const void* data = c.data.data();
        if (c.type == MQTT_PACKET_CONNACK) {
            value = (uint16_t)(c.data[0] | (c.data[1] << 8));
            data = &value;
        }
        operation(c.type, data, (uint32_t)c.data.size());
        EXPECT_EQ(c.console, console()) << "type " << c.type;
    }
    EXPECT_TRUE(take_all().empty());
}

TEST_F(BrokerEvents, ALostConnectionEndsTheCycle) {
    gResetApplication.store(false);
    // A disconnect comes with no metadata and no data, so the callback must handle this event
    // without reading either pointer.
    MqttClientCallback(MQTT_CLIENT_DISCONNECT_CB_EVENT, NULL, 0, NULL, 0);
    EXPECT_TRUE(gResetApplication.load());
    EXPECT_EQ("BRIDGE DISCONNECTION\n\r", console());
    // The flag is cleared again so that the next check can tell an unknown event, which must
    // neither end the cycle nor print, from the disconnect before it.
    gResetApplication.store(false);
    MqttClientCallback(9, NULL, 0, NULL, 0);
    EXPECT_FALSE(gResetApplication.load());
    EXPECT_EQ("", console());
}

}  // namespace
