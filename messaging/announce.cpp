// The LED and announce timers, the push buttons and the ANNOUNCE document.
// The handlers run in the kernel clock's expiry context or in interrupt
// context: they only count, drive LEDs and post, and print with Message.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "board/CC3220SF_LAUNCHXL.h"
#include "drivers/GPIO.h"
#include "messaging/announce.h"
#include "node/work_queue.h"
#include "uart_term/uart_term.h"
#include "kernel.h"

#define ANNOUNCE_DOCUMENT                                                                           \
    "{\"message\": \"ANNOUNCE\", \"payload\": {\"manet\": false, \"IP_addr\": \"10.13.75.97\", "    \
    "\"short_name\": \"PipitCrew\", \"sk_hardware_version\": \"field_unit\", "                      \
    "\"system_version\": \"TI-RTOS\", \"altitude\": 42.0, \"hostname\": \"LaunchPad\", "            \
    "\"master_controller\": \"%s\", \"hardware_version\": \"a02082\", "                             \
    "\"longitude\": %s, \"group_name\": \"Field Unit\", "                                           \
    "\"sk_hardware_attached\": 1, \"disk_free\": \"403M\", \"disk_used\": \"5.3G\", "               \
    "\"mac_address\": \"%s\", \"latitude\": %s, "                                                   \
    "\"sk_software_version\": \"custom\", \"check_in_server\": \"None\"}}"

// Room for the document with the longest texts the settings record holds.
#define ANNOUNCE_SIZE (sizeof(ANNOUNCE_DOCUMENT) + BOARD_HOST_SIZE + BOARD_MAC_TEXT_SIZE + 2 * BOARD_DEGREES_SIZE)

namespace {
char announceDocument[ANNOUNCE_SIZE];
}  // namespace

timer_t g_timer;
timer_t ann_timer;
uint16_t g_usTimerInts = 0;
uint16_t ann_usTimerInts = 0;
const char* publish_data = announceDocument;

namespace {

const long LED_PERIOD_NS = 100000000;
const long ANNOUNCE_PERIOD_NS = 150000000;
// Bit 6 of the tick count: every 64th announce tick.
const uint16_t ANNOUNCE_TICK = 64;

// The connection step starts the timers again in every cycle; a timer that
// already runs is kept, so each exists at most once.
bool ledTimerOn = false;
bool annTimerOn = false;

void start_timer(timer_t* timer, bool* on, void (*handler)(sigval), long periodNs) {
    if (*on) return;
    struct sigevent sev;
    memset(&sev, 0, sizeof(sev));
    sev.sigev_notify = SIGEV_THREAD;
    sev.sigev_notify_function = handler;
    if (timer_create(CLOCK_MONOTONIC, &sev, timer) != 0) return;
    struct itimerspec its;
    memset(&its, 0, sizeof(its));
    its.it_value.tv_nsec = periodNs;
    its.it_interval.tv_nsec = periodNs;
    timer_settime(*timer, 0, &its, NULL);
    *on = true;
}

void stop_timer(timer_t timer, bool* on) {
    if (!*on) return;
    timer_delete(timer);
    *on = false;
}

int32_t post(int32_t event) {
    msgQueue element = {event, NULL, 0};
    return MQTT_SendMsgToQueue(&element);
}

}  // namespace

void BuildAnnounceDocument(const Board_Settings* settings) {
    snprintf(announceDocument, sizeof(announceDocument), ANNOUNCE_DOCUMENT, settings->brokerHost,
             settings->longitude, settings->macText, settings->latitude);
}

void LedTimerConfigNStart(void) { start_timer(&g_timer, &ledTimerOn, LedTimerPeriodicIntHandler, LED_PERIOD_NS); }

void LedTimerDeinitStop(void) { stop_timer(g_timer, &ledTimerOn); }

void AnnounceTimerConfigNStart(void) {
    start_timer(&ann_timer, &annTimerOn, AnnTimerPeriodicIntHandler, ANNOUNCE_PERIOD_NS);
}

void AnnounceTimerDeinitStop(void) { stop_timer(ann_timer, &annTimerOn); }

void LedTimerPeriodicIntHandler(sigval val) {
    (void)val;
    g_usTimerInts++;
    GPIO_write(CC3220SF_LAUNCHXL_GPIO_LED_D7, (g_usTimerInts & 1) ? 0 : 1);
}

void AnnTimerPeriodicIntHandler(sigval val) {
    (void)val;
    ann_usTimerInts++;
    if ((ann_usTimerInts & ANNOUNCE_TICK) == 0) return;
    GPIO_toggle(CC3220SF_LAUNCHXL_GPIO_LED_D6);
    if (post(EVT_PUBLISH_ANNOUNCE) != 0) Message(QUEUE_FULL);
    ann_usTimerInts = 0;
}

void pushButtonInterruptHandler2(uint_least8_t index) {
    (void)index;
    GPIO_disableInt(CC3220SF_LAUNCHXL_GPIO_SW2);
    if (post(EVT_PUBLISH_ANNOUNCE) != 0) Message(QUEUE_FULL);
}

void pushButtonInterruptHandler3(uint_least8_t index) {
    (void)index;
    msgQueue element = {EVT_RESET_REQUEST, NULL, 0};
    MQTT_SendMsgToQueueUnclog(&element, QUEUE_FULL_THROW_FIRST);
}
