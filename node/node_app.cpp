// The node's spine: start-up, then the application cycle for ever.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "board/CC3220SF_LAUNCHXL.h"
#include "drivers/ADC.h"
#include "drivers/GPIO.h"
#include "drivers/SPI.h"
#include "drivers/UART.h"
#include "messaging/clock.h"
#include "messaging/mqtt_client.h"
#include "network_if/mqtt_if.h"
#include "node/node_app.h"
#include "node/work_queue.h"
#include "rf/pll.h"
#include "scan/scan.h"
#include "simplelink.h"
#include "uart_term/uart_term.h"
#include "kernel.h"

#define APPLICATION_NAME "Skarvel Demo"
#define APPLICATION_VERSION "1.0.0"
#define CHECKSUM_COUNT 9
#define START_FREQUENCY_MHZ 750.0f
#define SL_STOP_TIMEOUT 200
#define SL_TASK_PRIORITY 9
#define SL_TASK_STACK 4096

std::atomic<int32_t> gApConnectionState{-1};
std::atomic<uint32_t> gInitState{0};
std::atomic<bool> gResetApplication{false};
std::atomic<uint32_t> gUiConnFlag{0};

std::atomic<uint8_t> scan_flag{0};
msgQueue globalQueueElem;
uint32_t globalTopicOffset = 0;
uint32_t globalPayloadOffset = 0;

SPI_Handle PLL_SPI = NULL;

void halt_forever(void) {
    for (;;) sleep(3600);
}

int CreateDetachedThread(void* (*body)(void*), int priority, size_t stackSize, void* arg,
                         pthread_t* thread) {
    pthread_t created;
    pthread_attr_t attrs;
    struct sched_param priParam;
    pthread_attr_init(&attrs);
    priParam.sched_priority = priority;
    int retc = pthread_attr_setdetachstate(&attrs, PTHREAD_CREATE_DETACHED);
    retc |= pthread_attr_setschedparam(&attrs, &priParam);
    retc |= pthread_attr_setstacksize(&attrs, stackSize);
    if (retc == 0) retc = pthread_create(thread != NULL ? thread : &created, &attrs, body, arg);
    pthread_attr_destroy(&attrs);
    return retc;
}

void DisplayBanner(const char* AppName) {
    Report("\n\n\n\r");
    Report("\t\t *************************************************\n\r");
    Report("\t\t    CC3220 %s Application       \n\r", AppName);
    Report("\t\t *************************************************\n\r");
    Report("\n\n\n\r");
}

void printBorder(char ch, int n) {
    for (int i = 0; i < n; i++) putch(ch);
}

namespace {

void report_time(void) {
    char* stamp = time_stamp();
    Report("Current time: %s\n\n\r", stamp != NULL ? stamp : TIME_STAMP_FALLBACK);
    free(stamp);
}

void report_checksums(const uint16_t* checksums) {
    char text[96];
    snprintf(text, sizeof(text), "%d %d %d %d %d %d %d %d Total: %d\r\n", checksums[0],
             checksums[1], checksums[2], checksums[3], checksums[4], checksums[5], checksums[6],
             checksums[7], checksums[8]);
    Report("Checksum echo: %s\n\n\r", "Checksums:");
    Report("Checksum echo: %s\n\n\r", text);
}

// Hardware bring-up, once. False when the synthesizer link cannot be opened.
bool start_up(void) {
    ADC_init();
    GPIO_init();
    SPI_init();
    UART_control(InitTerm(), UART_CMD_RXDISABLE, NULL);
    report_time();

    Report("Initializing PLL...\n\n\r");
    PLL_SPI = myInitSPI();
    if (PLL_SPI == NULL) {
        Report("SPI handle was NULL, exiting... :(");
        return false;
    }
    uint16_t checksums[CHECKSUM_COUNT] = {0};
    init_PLL(PLL_SPI, checksums);
    report_checksums(checksums);
    float dispfreq = tune_PLL(START_FREQUENCY_MHZ, PLL_SPI);
    Report("PLL Tuned to %f\n\r", (double)dispfreq);

    if (CreateDetachedThread(sl_Task, SL_TASK_PRIORITY, SL_TASK_STACK) != 0) {
        Report("could not create simplelink task\n\r");
        halt_forever();
    }
    if (sl_Start(NULL, NULL, NULL) < 0) {
        Report("\n sl_Start failed\n");
        halt_forever();
    }
    int32_t bannerResult = DisplayAppBanner(APPLICATION_NAME, APPLICATION_VERSION);
    if (sl_Stop(SL_STOP_TIMEOUT) < 0) {
        Report("\n sl_Stop failed\n");
        halt_forever();
    }
    if (bannerResult < 0) {
        Report("mqtt_client - Unable to retrieve device information \n");
        halt_forever();
    }
    return true;
}

}  // namespace

// The scan job handed over by command dispatch; its copy is released here.
void RunScanJob(void) {
    scan_vals scan_job = initScan(globalQueueElem, globalTopicOffset, globalPayloadOffset);
    if (scan_job.fmin != 0 && scan_job.fmax != 0 && scan_job.n_samples != 0) {
        Report("About to scan..\n\n\r");
        ScanHelper(scan_job.fmin, scan_job.fmax, scan_job.n_samples);
    }
    free(globalQueueElem.msgPtr);
    scan_flag.store(0, std::memory_order_release);
}

namespace {

// Posted when a scan job is handed over or a restart asked for, so the
// serving loop sleeps instead of polling; the time-out is only a safety net.
// A queue of one element: a post while one is pending adds nothing.
#define WAKE_QUEUE_NAME "g_WakeQueue"
std::atomic<mqd_t> gWakeQueue{NULL};

void open_wake_queue(void) {
    struct mq_attr attr;
    memset(&attr, 0, sizeof(attr));
    attr.mq_maxmsg = 1;
    attr.mq_msgsize = 1;
    mqd_t queue = mq_open(WAKE_QUEUE_NAME, O_CREAT | O_RDWR, 0, &attr);
    if (queue != (mqd_t)-1) gWakeQueue.store(queue);
}

void wait_for_work(void) {
    mqd_t queue = gWakeQueue.load();
    if (queue == NULL) {
        usleep(1000);  // without its queue the loop looks once a tick
        return;
    }
    struct timespec deadline;
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += 1;
    char wake;
    mq_timedreceive(queue, &wake, sizeof(wake), NULL, &deadline);
}

// Serves scan jobs until a restart is asked for.
void serve(void) {
    while (!gResetApplication.load()) {
        MQTT_ReleaseEvicted();
        if (scan_flag.load(std::memory_order_acquire)) {
            RunScanJob();
        } else {
            wait_for_work();
        }
    }
}

void application_cycle(int32_t* count) {
    gResetApplication.store(false);
    for (int i = 0; i < TOPIC_COUNT; i++) topic[i] = SUBSCRIPTION_TOPICS[i];
    gInitState.store(0);
    gApConnectionState.store(Mqtt_IF_Connect());

    gInitState.fetch_or(MESSAGING_STARTING);
    Mqtt_start();
    while (gInitState.load() != 0) {
        Report(".");
        sleep(1);
    }
    Report(".\r\n");

    serve();

    Report("TO Complete - Closing all threads and resources\r\n");
    Mqtt_Stop();
    (*count)++;
    Report("reopen MQTT # %d  \r\n", (int)*count);
}

}  // namespace

void WakeMainThread(void) {
    mqd_t queue = gWakeQueue.load();
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_REALTIME, &now);
    const char wake = 1;
    if (queue != NULL) mq_timedsend(queue, &wake, sizeof(wake), 0, &now);
}

void* mainThread(void* args) {
    (void)args;
    if (!start_up()) return NULL;
    open_wake_queue();
    int32_t count = 0;
    for (;;) application_cycle(&count);
}
