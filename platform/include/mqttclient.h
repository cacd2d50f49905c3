// MQTT client library: one broker client, MQTT 3.1, blocking acknowledged calls.
#pragma once

#include <cstdint>

typedef void* MQTTClient_Handle;

#define MQTT_QOS0 0
#define MQTT_QOS1 1
#define MQTT_QOS2 2
#define MQTT_PUBLISH_RETAIN 0x08

// netconnFlags: the server address is a host name resolved by DNS.
#define MQTTCLIENT_NETCONN_URL 0x08

#define MQTT_PACKET_CONNACK 2
#define MQTT_PACKET_PUBACK 4
#define MQTT_PACKET_SUBACK 9
#define MQTT_PACKET_UNSUBACK 11

typedef enum {
    MQTT_CLIENT_RECV_CB_EVENT = 0,
    MQTT_CLIENT_OPERATION_CB_EVENT = 1,
    MQTT_CLIENT_DISCONNECT_CB_EVENT = 2,
} MQTTClient_EventCBType;

typedef enum {
    MQTT_CLIENT_USER_NAME = 0,
    MQTT_CLIENT_PASSWORD = 1,
    MQTT_CLIENT_WILL_PARAM = 2,
    MQTT_CLIENT_CALLBACKS = 3,
    MQTT_CLIENT_KEEPALIVE_TIME = 4,
    MQTT_CLIENT_CLEAN_CONNECT = 5,
} MQTTClient_Option;

typedef struct {
    uint32_t netconnFlags;
    const char* serverAddr;
    uint16_t port;
    uint8_t method;
    uint32_t cipher;
    uint8_t nFiles;
    char** secureFiles;
} MQTTClient_NetAppConnParams_t;

typedef struct {
    char* clientId;
    bool mqttMode31;
    bool blockingSend;
    MQTTClient_NetAppConnParams_t* connParams;
} MQTTClient_Attrib_t;

typedef struct {
    const char* willTopic;
    const char* willMsg;
    int8_t willQos;
    bool retain;
} MQTTClient_Will_t;

typedef struct {
    char* topic;
    void* userInfo;
    uint8_t qos;
} MQTTClient_SubscribeParams_t;

typedef struct {
    char* topic;
    void* userInfo;
} MQTTClient_UnsubscribeParams_t;

typedef struct {
    const char* topic;
    int32_t topLen;
    bool dup;
    uint8_t qos;
    bool retain;
} MQTTClient_RecvMetaDataCB_t;

typedef struct {
    uint32_t messageType;
} MQTTClient_OperationMetaDataCB_t;

typedef void (*MQTTClient_EventCB)(int32_t event, void* metaData, uint32_t metaDateLen,
                                   void* data, uint32_t dataLen);

MQTTClient_Handle MQTTClient_create(MQTTClient_EventCB defaultCallback, MQTTClient_Attrib_t* attrib);
int16_t MQTTClient_run(MQTTClient_Handle handle);
int16_t MQTTClient_set(MQTTClient_Handle handle, MQTTClient_Option option, void* value,
                       uint16_t valueLength);
int16_t MQTTClient_connect(MQTTClient_Handle handle);
int16_t MQTTClient_subscribe(MQTTClient_Handle handle, MQTTClient_SubscribeParams_t* value,
                             uint8_t numberOfTopics);
int16_t MQTTClient_publish(MQTTClient_Handle handle, char* topic, uint16_t topicLen, char* msg,
                           uint16_t msgLen, uint32_t flags);
int16_t MQTTClient_unsubscribe(MQTTClient_Handle handle, MQTTClient_UnsubscribeParams_t* value,
                               uint8_t numberOfTopics);
int16_t MQTTClient_disconnect(MQTTClient_Handle handle);
int16_t MQTTClient_delete(MQTTClient_Handle handle);
