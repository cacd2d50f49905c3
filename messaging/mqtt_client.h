// The broker connection and the publisher thread.
#pragma once

#include <cstdint>

#include "mqttclient.h"
#include "node/work_queue.h"

#define TOPIC_COUNT 4

extern const char* topic[TOPIC_COUNT];
extern uint8_t qos[TOPIC_COUNT];
extern const char* publish_topic;
extern const char* publish_payload;
extern MQTTClient_NetAppConnParams_t Mqtt_ClientCtx;
extern MQTTClient_Attrib_t MqttClientExmple_params;
extern MQTTClient_Will_t will_param;

// The four subscription topics, in table order.
extern const char* const SUBSCRIPTION_TOPICS[TOPIC_COUNT];

// Builds the node's topics, its broker address and its documents' fixed
// texts from the board's settings record; once, before the first cycle.
void Mqtt_TakeSettings(void);
void Mqtt_start(void);
void Mqtt_Stop(void);
void* MqttClient(void* pvParameters);
int32_t MqttClient_start(void);
void* MqttClientThread(void* pvParameters);
void Mqtt_ClientStop(void);
// Hands a received element to command dispatch by its topic, as the
// publisher thread does; the copy is released or passed on.
void Mqtt_RouteMessage(msgQueue* queueElem);
// The publisher thread's work for one element taken from the queue; false
// when the element asks the thread to end.
bool Mqtt_HandleElement(msgQueue* queueElem);
