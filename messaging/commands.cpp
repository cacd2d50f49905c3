// Command dispatch: the back end's requests, recognised by the words in their
// payload. A scan job goes to the main loop through the scan-job hand-over.
#include <atomic>
#include <cstdint>
#include <cstring>

#include "messaging/clock.h"
#include "messaging/commands.h"
#include "node/coordination.h"
#include "node/node_app.h"
#include "uart_term/uart_term.h"
#include "kernel.h"

namespace {

const char* payload_of(const msgQueue* queueElem, uint32_t payloadOffset) {
    return (const char*)queueElem->msgPtr + payloadOffset;
}

// The hand-over is written only while scan_flag reads 0; the acquire pairs
// with the main loop's release when it finishes a job, and the release
// publishes the fields to its acquire.
bool hand_over_scan(const msgQueue* queueElem, uint32_t topicOffset, uint32_t payloadOffset) {
    if (scan_flag.load(std::memory_order_acquire) != 0) return false;
    globalQueueElem = *queueElem;
    globalPayloadOffset = payloadOffset;
    globalTopicOffset = topicOffset;
    scan_flag.store(1, std::memory_order_release);
    WakeMainThread();
    return true;
}

}  // namespace

void ParseCommand(msgQueue* queueElem, uint32_t topicOffset, uint32_t payloadOffset) {
    Report("\n\n\rParsing Message..\n\r");
    if (queueElem->msgPtr == NULL) {
        Report("pointer to NULL :(");
        return;
    }
    const char* text = payload_of(queueElem, payloadOffset);
    if (strstr(text, "scan") != NULL) {
        Report("Scan job received!\n\r");
        if (hand_over_scan(queueElem, topicOffset, payloadOffset)) return;
        Report("Ignoring scan request, one is in progress..\n\r");
    } else if (strstr(text, "send_config") != NULL) {
        Report("Config requested!");
    } else {
        Report("Unknown request from backend.");
    }
    free(queueElem->msgPtr);
}

void CommandToAll(msgQueue* queueElem, uint32_t topicOffset, uint32_t payloadOffset) {
    Report("\n\nCommand to all received!\n\n\r");
    if (queueElem->msgPtr == NULL) return;
    if (strstr(payload_of(queueElem, payloadOffset), "set_time") == NULL) return;
    Report("Set time request received!\n\n\r");
    ParseTime(queueElem, topicOffset, payloadOffset);
    char* stamp = time_stamp();
    Report("\n\nSystem Time updated to %s\n\r", stamp != NULL ? stamp : TIME_STAMP_FALLBACK);
    free(stamp);
    getSystemTime();
}
