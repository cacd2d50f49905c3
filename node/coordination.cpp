// The port's own coordination between the node's threads and contexts.
#include "node/coordination.h"

#include <atomic>
#include <cstring>

#include "kernel.h"

namespace {

// Cleared with release once the document's element has ended, so that the
// main thread's acquire sees the publisher done with `payload`.
std::atomic<bool> gScanDataPending{false};

// Linked through their own first bytes.
std::atomic<void*> gEvictedCopies{NULL};

// A queue of one element: a wake-up posted while one is pending adds nothing.
#define WAKE_QUEUE_NAME "g_WakeQueue"
std::atomic<mqd_t> gWakeQueue{NULL};

// The deadline "now" makes the kernel's timed operations non-waiting.
struct timespec now(void) {
    struct timespec abstime = {0, 0};
    clock_gettime(CLOCK_REALTIME, &abstime);
    return abstime;
}

}  // namespace

void MQTT_ScanDataQueued(void) { gScanDataPending.store(true, std::memory_order_relaxed); }

void MQTT_ScanDataDone(void) { gScanDataPending.store(false, std::memory_order_release); }

bool MQTT_AwaitScanDataSent(uint32_t ms) {
    const struct timespec start = now();
    const int64_t limitUs = (int64_t)ms * 1000;
    while (gScanDataPending.load(std::memory_order_acquire)) {
        const struct timespec at = now();
        if ((at.tv_sec - start.tv_sec) * 1000000 + (at.tv_nsec - start.tv_nsec) / 1000 >= limitUs) return false;
        usleep(1000);
    }
    return true;
}

void MQTT_SetAsideEvicted(void* copy) {
    void* head = gEvictedCopies.load(std::memory_order_relaxed);
    do {
        memcpy(copy, &head, sizeof(head));
    } while (!gEvictedCopies.compare_exchange_weak(head, copy, std::memory_order_release,
                                                   std::memory_order_relaxed));
}

void MQTT_ReleaseEvicted(void) {
    if (gEvictedCopies.load(std::memory_order_relaxed) == NULL) return;
    void* copy = gEvictedCopies.exchange(NULL, std::memory_order_acquire);
    while (copy != NULL) {
        void* next;
        memcpy(&next, copy, sizeof(next));
        free(copy);
        copy = next;
    }
}

void OpenMainThreadWake(void) {
    struct mq_attr attr;
    memset(&attr, 0, sizeof(attr));
    attr.mq_maxmsg = 1;
    attr.mq_msgsize = 1;
    mqd_t queue = mq_open(WAKE_QUEUE_NAME, O_CREAT | O_RDWR, 0, &attr);
    if (queue != (mqd_t)-1) gWakeQueue.store(queue);
}

void WakeMainThread(void) {
    const char wake = 1;
    struct timespec abstime = now();
    mqd_t queue = gWakeQueue.load();
    if (queue != NULL) mq_timedsend(queue, &wake, sizeof(wake), 0, &abstime);
}

void WaitForWork(void) {
    mqd_t queue = gWakeQueue.load();
    if (queue == NULL) {
        usleep(1000);  // without its wake-up the loop looks once a tick
        return;
    }
    struct timespec deadline = now();
    deadline.tv_sec += 1;
    char wake;
    mq_timedreceive(queue, &wake, sizeof(wake), NULL, &deadline);
}
