// The work queue: every context's hand-over to the publisher thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "kernel.h"

typedef struct {
    int32_t event;
    void* msgPtr;
    int32_t topLen;
} msgQueue;

#define EVT_PUBLISH_ANNOUNCE 1
#define EVT_PUBLISH_SCAN_DATA 3
#define EVT_MSG_RECEIVED 11
#define EVT_CLIENT_DISCONNECTED 12
#define EVT_RESET_REQUEST 14
#define EVT_THREAD_TERMINATE 15

#define WORK_QUEUE_NAME "g_PBQueue"
#define WORK_QUEUE_DEPTH 8

// Reaction B's lines.
#define QUEUE_FULL_THROW_FIRST "\n\n\rQueue is full, throw first msg and send the new one\n\n\r"
#define QUEUE_FULL_UNCLOGGING "\n\n\rQueue is full!  Unclogging...\n\n\r"
// Reaction A's line.
#define QUEUE_FULL "\n\n\rQueue is full\n\n\r"

// Null while closed. Atomic: interrupt and clock contexts post while the
// main thread opens and closes it.
extern std::atomic<mqd_t> g_PBQueue;

// Non-waiting post: 0 posted, -1 queue full or not open. Safe from any context.
int32_t MQTT_SendMsgToQueue(msgQueue* queueElement);
// Post with reaction B: on failure print `line`, drop the oldest element and
// post once more; 0 when the element went in. Safe from any context: a
// received copy carried by the dropped element is set aside, a dropped
// document marked done (node/coordination.h).
int32_t MQTT_SendMsgToQueueUnclog(msgQueue* queueElement, const char* line);
// Opens g_PBQueue with the queue's settings; false when that fails.
bool MQTT_OpenQueue(void);
void MQTT_CloseQueue(void);
