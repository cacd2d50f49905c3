// The broker event callback and the received-message copy it makes.
#pragma once

#include <cstdint>

typedef struct {
    uint32_t topicLen;
    uint32_t payLen;
    uint8_t retain;
    uint8_t dup;
    uint8_t qos;
} publishMsgHeader;

void MqttClientCallback(int32_t event, void* metaData, uint32_t metaDateLen, void* data,
                        uint32_t dataLen);
