// The node's spine: start-up, then the application cycle for ever.
#include <atomic>
#include <cstdint>
#include <cstdio>

#include "board/CC3220SF_LAUNCHXL.h"
#include "drivers/ADC.h"
#include "drivers/GPIO.h"
#include "drivers/SPI.h"
#include "drivers/UART.h"
#include "messaging/clock.h"
#include "messaging/mqtt_client.h"
#include "network_if/mqtt_if.h"
#include "node/coordination.h"
#include "node/node_app.h"
#include "node/threads.h"
#include "node/work_queue.h"
#include "rf/pll.h"
#include "scan/scan.h"
#include "simplelink.h"
#include "uart_term/uart_term.h"
#include "kernel.h"

// Runs the node: mainThread brings the hardware up once, then repeats application_cycle without
// end. A cycle joins the network, starts messaging, waits for gInitState to reach zero, serves
// scan jobs until gResetApplication is set, and stops messaging again. Other threads steer it
// through the atomic flags defined here, and scan_flag guards the job fields that RunScanJob
// reads.
#define APPLICATION_NAME "Skarvel Demo"
#define APPLICATION_VERSION "1.0.0"
#define CHECKSUM_COUNT 9
#define START_FREQUENCY_MHZ 750.0f
#define SL_STOP_TIMEOUT 200

std::atomic<int32_t> gApConnectionState{-1};
std::atomic<uint32_t> gInitState{0};
std::atomic<bool> gResetApplication{false};
std::atomic<uint32_t> gUiConnFlag{0};

std::atomic<uint8_t> scan_flag{0};
msgQueue globalQueueElem;
uint32_t globalTopicOffset = 0;
uint32_t globalPayloadOffset = 0;

SPI_Handle PLL_SPI = NULL;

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
    // The stamp belongs to this method once returned; free accepts the NULL that led to the
    // fallback text.
    free(stamp);
}

void report_checksums(const uint16_t* checksums) {
    // Nine values of at most five digits (65535) make 62 characters with the fixed text, plus the
    // terminator, so 96 bytes are enough.
    char text[96];
    snprintf(text, sizeof(text), "%d %d %d %d %d %d %d %d Total: %d\r\n", checksums[0],
             checksums[1], checksums[2], checksums[3], checksums[4], checksums[5], checksums[6],
             checksums[7], checksums[8]);
    Report("Checksum echo: %s\n\n\r", "Checksums:");
    Report("Checksum echo: %s\n\n\r", text);
}

// Hardware bring-up, once. False when the synthesizer link cannot be opened.
bool start_up(void) {
    Mqtt_TakeSettings();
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

    // Must exist before sl_Start: this thread handles the driver's events, and the blocking start
    // waits for one of them.
    if (CreateDetachedThread(NODE_THREADS[SL_TASK_THREAD], sl_Task) != 0) {
        Report("could not create simplelink task\n\r");
        halt_forever();
    }
    if (sl_Start(NULL, NULL, NULL) < 0) {
        Report("\n sl_Start failed\n");
        halt_forever();
    }
    // The result is checked only after sl_Stop, so the processor is stopped whether or not the
    // query worked. Each cycle starts it again through Network_IF_InitDriver.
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
    // A zero in any of the three skips the scan, but the copy is still released and the flag
    // cleared.
    if (scan_job.fmin != 0 && scan_job.fmax != 0 && scan_job.n_samples != 0) {
        Report("About to scan..\n\n\r");
        ScanHelper(scan_job.fmin, scan_job.fmax, scan_job.n_samples);
    }
    free(globalQueueElem.msgPtr);
    // Must come last: once the flag reads zero, command dispatch may fill globalQueueElem with a
    // new job, and a later free would then hit that job's copy.
    scan_flag.store(0, std::memory_order_release);
}

namespace {

// Serves scan jobs until a restart is asked for.
void serve(void) {
    // Looked at between jobs only, so a running scan finishes before the cycle ends.
    while (!gResetApplication.load()) {
        if (scan_flag.load(std::memory_order_acquire)) {
            RunScanJob();
        } else {
            WaitForWork();
        }
    }
}

void application_cycle(int32_t* count) {
    // A request left over from the last cycle would otherwise end serve at once.
    gResetApplication.store(false);
    for (int i = 0; i < TOPIC_COUNT; i++) topic[i] = SUBSCRIPTION_TOPICS[i];
    gInitState.store(0);
    gApConnectionState.store(Mqtt_IF_Connect());

    // Set before Mqtt_start: if start-up cleared the bit first and it were set afterwards, the
    // loop below would wait for ever.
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

void* mainThread(void* args) {
    (void)args;
    if (!start_up()) return NULL;
    OpenMainThreadWake();
    int32_t count = 0;
    for (;;) application_cycle(&count);
}
