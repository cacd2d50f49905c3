// MQTT client library: one broker client, MQTT 3.1 ("MQIsdp", level 3) with
// mqttMode31, blocking acknowledged calls.
//
// Threads. MQTTClient_run is the body of the client's receive-loop thread:
// it runs the network loop and calls the event callback on that thread, and
// nowhere else. Every other call is made from other threads (never from the
// callback, never from interrupt or clock context); the library serialises
// them, and each blocking one is ended by the receive loop.
//
// Waits. With blockingSend, MQTTClient_subscribe, MQTTClient_unsubscribe
// and a QoS 1 or 2 MQTTClient_publish wait until their acknowledgement
// (SUBACK, UNSUBACK, PUBACK, PUBCOMP) arrives or the connection is lost:
// there is no fixed time-out while the connection lives. A connection from
// which nothing has come for 1.5 keep-alive periods counts as lost; that
// silence is counted from the moment the TCP connection stands (a slow
// connect takes none of it), and the client's PINGREQs begin with the
// CONNACK. MQTTClient_disconnect or MQTTClient_delete from another thread
// ends every wait at once, with a negative result.
//
// Results are 0 for success and negative for failure; no call has any
// other effect when it fails.
//
// On this host the library runs over libmosquitto, and the connection goes
// through the simulated network processor: it needs a joined station link
// and follows sweepnode's --broker.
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

// The event callback, on the receive-loop thread (inside MQTTClient_run).
// It MUST NOT call the library's blocking calls (their answer would come
// through this same thread). The records and data are the library's and
// valid for the call only.
//   event MQTT_CLIENT_RECV_CB_EVENT: a PUBLISH on a subscribed topic;
//     metaData an MQTTClient_RecvMetaDataCB_t (topic not terminated, topLen
//     bytes; dup, qos, retain), data the payload, dataLen bytes (not
//     terminated, possibly 0).
//   event MQTT_CLIENT_OPERATION_CB_EVENT: metaData an
//     MQTTClient_OperationMetaDataCB_t. messageType MQTT_PACKET_CONNACK
//     always comes: data a uint16_t, the CONNACK's flags byte high and its
//     return code low (0: accepted). Other acknowledgements come only
//     without blockingSend: SUBACK with one granted-QoS byte per topic, the
//     others with a zero-terminated text.
//   event MQTT_CLIENT_DISCONNECT_CB_EVENT: a connection that was up has been
//     lost (not after MQTTClient_disconnect or _delete); no data.
typedef void (*MQTTClient_EventCB)(int32_t event, void* metaData, uint32_t metaDateLen,
                                   void* data, uint32_t dataLen);

// Creates a client (not connected) with `attrib`: clientId (copied),
// mqttMode31, blockingSend, and connParams, whose serverAddr (a host name,
// MQTTCLIENT_NETCONN_URL) and port are copied.
//   defaultCallback: the event callback; MUST NOT be NULL.
//   returns the handle, or NULL when no client can be made.
// Never blocks.
MQTTClient_Handle MQTTClient_create(MQTTClient_EventCB defaultCallback, MQTTClient_Attrib_t* attrib);

// The receive loop, the body of the client's own thread. Waits until the
// connect attempt is over (or the client is deleted first), then, when the
// connection came up, runs the network loop and calls the callback from this
// thread until the connection ends or the client is deleted.
//   returns 0 when it ends; -1 at once for an unknown handle.
int16_t MQTTClient_run(MQTTClient_Handle handle);

// Sets an option before MQTTClient_connect; `valueLength` is the size of
// what `value` points to.
//   MQTT_CLIENT_WILL_PARAM: an MQTTClient_Will_t (willTopic, willMsg
//     zero-terminated, copied; willQos, retain), sent in CONNECT.
//   MQTT_CLIENT_KEEPALIVE_TIME: a uint16_t of seconds (default 25).
//   returns 0, or -1 for another option, a short value or an unknown handle.
// User name, password, callbacks and clean session (default: clean) are not
// offered. Never blocks.
int16_t MQTTClient_set(MQTTClient_Handle handle, MQTTClient_Option option, void* value,
                       uint16_t valueLength);

// Connects: resolves the host name, opens TCP, sends CONNECT (client id,
// will, clean session, no user name or password) and waits for the CONNACK.
//   returns 0 when the CONNACK accepts, however long the TCP connect took;
//           negative when the broker refuses (the CONNACK reaches the
//           callback first), the network cannot be reached, the TCP connect
//           is refused, reset or timed out by the system, the connection
//           closes or stays silent for 1.5 keep-alive periods before a
//           CONNACK, or the client is disconnected or deleted meanwhile.
// Blocks until one of those. The receive-loop thread MUST be running
// MQTTClient_run (or be started): it delivers the CONNACK.
int16_t MQTTClient_connect(MQTTClient_Handle handle);

// One SUBSCRIBE of `numberOfTopics` (1 to 4) topics, each with its qos (on
// this host one QoS goes for all: they MUST all ask the same).
//   returns 0 once the SUBACK came; negative when not connected, for topics
//           that cannot be sent, or when the connection is lost or the
//           client disconnected or deleted before the SUBACK.
// Blocks until then (see Waits).
int16_t MQTTClient_subscribe(MQTTClient_Handle handle, MQTTClient_SubscribeParams_t* value,
                             uint8_t numberOfTopics);

// Publishes `msgLen` bytes of `msg` on the `topicLen` bytes of `topic`
// (neither needs a terminator; both are copied before it returns). flags:
// MQTT_QOS0, MQTT_QOS1 or MQTT_QOS2 in bits 0-1, MQTT_PUBLISH_RETAIN.
//   returns 0 once sent (QoS 0) or acknowledged (PUBACK for QoS 1, PUBCOMP
//           for QoS 2); negative when not connected, or when the connection
//           is lost or the client disconnected or deleted first.
// QoS 0 never blocks; QoS 1 and 2 block until then (see Waits).
int16_t MQTTClient_publish(MQTTClient_Handle handle, char* topic, uint16_t topicLen, char* msg,
                           uint16_t msgLen, uint32_t flags);

// One UNSUBSCRIBE of `numberOfTopics` (1 to 4) topics.
//   returns 0 once the UNSUBACK came; negative as for subscribe.
// Blocks until then (see Waits).
int16_t MQTTClient_unsubscribe(MQTTClient_Handle handle, MQTTClient_UnsubscribeParams_t* value,
                               uint8_t numberOfTopics);

// Ends every blocking call under way at once (they return negative), then
// sends DISCONNECT and ends the connection: MQTTClient_run returns, and no
// disconnect event follows.
//   returns 0 when DISCONNECT was sent, negative when not connected or for
//           an unknown handle.
// Never waits for the broker.
int16_t MQTTClient_disconnect(MQTTClient_Handle handle);

// Disconnects if connected, ends MQTTClient_run and frees the client; the
// handle is not valid afterwards (a later call with it fails). Blocks until
// MQTTClient_run has returned, or briefly if it never started.
//   returns 0, or -1 for an unknown handle.
int16_t MQTTClient_delete(MQTTClient_Handle handle);
