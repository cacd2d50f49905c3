// The work queue g_PBQueue: many writers in every context, one reader (the
// publisher thread). Posts never wait; two reactions handle a full queue.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "node/coordination.h"
#include "node/work_queue.h"
#include "uart_term/uart_term.h"
#include "kernel.h"

std::atomic<mqd_t> g_PBQueue{NULL};

namespace {

// The deadline "now" makes the kernel's timed operations non-waiting.
struct timespec now(void) {
    struct timespec abstime = {0, 0};
    clock_gettime(CLOCK_REALTIME, &abstime);
    return abstime;
}

// Takes out the oldest element, if any is still there, and discards it.
void drop_oldest(mqd_t queue) {
    msgQueue scratch;
    struct timespec abstime = now();
    if (mq_timedreceive(queue, (char*)&scratch, sizeof(scratch), NULL, &abstime) !=
        (ssize_t)sizeof(scratch)) {
        return;
    }
    // The heap is not usable from a push button's interrupt context.
    if (scratch.event == EVT_MSG_RECEIVED && scratch.msgPtr != NULL) MQTT_SetAsideEvicted(scratch.msgPtr);
    // A dropped document will not be published: the next one may be built.
    if (scratch.event == EVT_PUBLISH_SCAN_DATA) MQTT_ScanDataDone();
}

}  // namespace

int32_t MQTT_SendMsgToQueue(msgQueue* queueElement) {
    struct timespec abstime = now();
    mqd_t queue = g_PBQueue.load();
    if (queue != NULL &&
        mq_timedsend(queue, (const char*)queueElement, sizeof(msgQueue), 0, &abstime) == 0) {
        return 0;
    }
    Message("Clogged queue! :(\n\r");
    return -1;
}

int32_t MQTT_SendMsgToQueueUnclog(msgQueue* queueElement, const char* line) {
    if (MQTT_SendMsgToQueue(queueElement) == 0) return 0;
    Message(line);
    mqd_t queue = g_PBQueue.load();
    if (queue != NULL) drop_oldest(queue);
    return MQTT_SendMsgToQueue(queueElement);
}

bool MQTT_OpenQueue(void) {
    struct mq_attr attr;
    memset(&attr, 0, sizeof(attr));
    attr.mq_maxmsg = WORK_QUEUE_DEPTH;
    attr.mq_msgsize = sizeof(msgQueue);
    mqd_t queue = mq_open(WORK_QUEUE_NAME, O_CREAT | O_RDWR, 0, &attr);
    if (queue == NULL || queue == (mqd_t)-1) return false;
    g_PBQueue.store(queue);
    return true;
}

void MQTT_CloseQueue(void) {
    mqd_t queue = g_PBQueue.exchange(NULL);
    if (queue != NULL) mq_close(queue);
    MQTT_ReleaseEvicted();
}
