// The broker client's event callback: received messages become one heap copy
// on the work queue; acknowledgements are printed; a lost connection ends the cycle.
#include <cstdint>
#include <cstring>

#include "messaging/broker_events.h"
#include "messaging/mqtt_client.h"
#include "mqttclient.h"
#include "node/coordination.h"
#include "node/node_app.h"
#include "node/work_queue.h"
#include "uart_term/uart_term.h"
#include "kernel.h"

namespace {

// Packs one message into a single heap block: header, topic, terminator, payload, terminator. With
// the 12-byte header, a 31-byte topic and 10 bytes of data, the payload starts at 12 + 31 + 1 = 44
// and the block takes 44 + 10 + 1 = 55 bytes. Mqtt_RouteMessage finds the payload by the same sum,
// so a change of layout must be made in both places.
void on_message(const MQTTClient_RecvMetaDataCB_t* meta, const void* data, uint32_t dataLen) {
    uint32_t topLen = (uint32_t)meta->topLen;
    size_t topicOffset = sizeof(publishMsgHeader);
    size_t payloadOffset = topicOffset + topLen + 1;
    char* block = (char*)malloc(payloadOffset + dataLen + 1);
    if (block == NULL) {
        Report("malloc failed: recv_cb\n\r");
        return;
    }
    publishMsgHeader header;
    memset(&header, 0, sizeof(header));
    header.topicLen = topLen;
    header.payLen = dataLen;
    header.retain = meta->retain ? 1 : 0;
    header.dup = meta->dup ? 1 : 0;
    header.qos = meta->qos;
    memcpy(block, &header, sizeof(header));
    memcpy(block + topicOffset, meta->topic, topLen);
    block[topicOffset + topLen] = '\0';
    // memcpy must not get a null pointer even for zero bytes, so an empty message skips it; the
    // terminator below still makes its payload an empty string.
    if (dataLen > 0) memcpy(block + payloadOffset, data, dataLen);
    block[payloadOffset + dataLen] = '\0';

    // Printing comes before the send: once the element is queued, the publisher owns the block and
    // may free it at any moment.
    Report("\n\rMsg Recvd. by client\n\r");
    // Any publisher chooses these texts: the operator's terminal must not act on them.
    ReportEscaped("TOPIC: ", block + topicOffset, TEXT_WHOLE, "\n\r");
    ReportEscaped("PAYLOAD: ", block + payloadOffset, TEXT_WHOLE, "\n\r");
    Report("QOS: %d\n\r", meta->qos);
    if (header.retain) Report("Retained\n\r");
    if (header.dup) Report("Duplicate\n\r");

    msgQueue element = {EVT_MSG_RECEIVED, block, (int32_t)topLen};
    // A non-zero result means the queue did not take the block, so it is still ours to free and
    // the message is dropped.
    if (MQTT_SendMsgToQueue(&element) != 0) {
        Message(QUEUE_FULL);
        free(block);
    }
}

void on_operation(uint32_t messageType, const void* data, uint32_t dataLen) {
    switch (messageType) {
    case MQTT_PACKET_CONNACK: {
        uint16_t ack;
        // memcpy reads the two bytes whatever the alignment of data. The low byte alone decides:
        // 0x0100 counts as success, while 0x0105 is an error and prints whole, as 261.
        memcpy(&ack, data, sizeof(ack));
        Report("CONNACK:\n\r");
        if ((ack & 0xFF) == 0) {
            Report("Connection Success\n\r");
        } else {
            Report("Connection Error: %d\n\r", ack);
        }
        break;
    }
    case MQTT_PACKET_PUBACK:
        Report("PubAck:\n\r");
        Report("%s\n\r", (const char*)data);
        break;
    case MQTT_PACKET_SUBACK:
        Report("Sub Ack:\n\r");
        Report("Granted QoS Levels are:\n\r");
        // One byte per topic, in the order of the subscription list; the second bound keeps a
        // longer answer from reading past the end of topic.
        for (uint32_t i = 0; i < dataLen && i < TOPIC_COUNT; i++) {
            Report("%s :QoS %d\n\r", topic[i], ((const uint8_t*)data)[i]);
        }
        break;
    case MQTT_PACKET_UNSUBACK:
        Report("UnSub Ack \n\r");
        Report("%s\n\r", (const char*)data);
        break;
    default:
        break;
    }
}

}  // namespace

void MqttClientCallback(int32_t event, void* metaData, uint32_t metaDateLen, void* data,
                        uint32_t dataLen) {
    (void)metaDateLen;
    switch (event) {
    case MQTT_CLIENT_RECV_CB_EVENT:
        on_message((const MQTTClient_RecvMetaDataCB_t*)metaData, data, dataLen);
        break;
    case MQTT_CLIENT_OPERATION_CB_EVENT:
        on_operation(((const MQTTClient_OperationMetaDataCB_t*)metaData)->messageType, data, dataLen);
        break;
    case MQTT_CLIENT_DISCONNECT_CB_EVENT:
        // The flag is set before the wake-up, so the main thread finds it set when it runs.
        gResetApplication.store(true);
        WakeMainThread();
        Report("BRIDGE DISCONNECTION\n\r");
        break;
    default:
        break;
    }
}
