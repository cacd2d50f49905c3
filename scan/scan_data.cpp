// The scan-data (periodogram) document and its hand-over to the publisher.
#include "scan/scan_data.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "messaging/clock.h"
#include "node/coordination.h"
#include "node/work_queue.h"
#include "scan/scan.h"
#include "uart_term/uart_term.h"
#include "kernel.h"

char payload[PAYLOAD_SIZE];
char str_tmp[STR_TMP_SIZE];

namespace {

// Fragments 5 to 9: the fixed members with the node's settings in them.
#define FIXED_MEMBERS                                                                               \
    "\", \"short_name\": \"PipitCrew\", \"altitude\": 2.0, \"uncertainty\": 100, \"batch\": 0, "    \
    "\"longitude\":  %s, \"sample_rate\": 2560000.0, \"mac_address\": \"%s\", \"latitude\": %s, "   \
    "\"center_frequency\": "
// Sized for the format text plus the longest MAC and both coordinates. Empty until
// BuildScanDataMembers has run, so that call must come before the first buildScanData.
char fixedMembers[sizeof(FIXED_MEMBERS) + BOARD_MAC_TEXT_SIZE + 2 * BOARD_DEGREES_SIZE];

// Appends str_tmp to payload, never past its end.
void append_tmp(void) {
    // The end is found by strlen, so payload must already be terminated. One byte is held back for
    // the new terminator; text beyond the room is cut without a report, and a full payload takes
    // nothing more.
    const size_t used = strlen(payload);
    const size_t room = PAYLOAD_SIZE - 1 - used;
    size_t len = strlen(str_tmp);
    if (len > room) len = room;
    memcpy(payload + used, str_tmp, len);
    payload[used + len] = '\0';
}

// The document's level of a reading (mV), in the board's float steps.
float reading_level(uint8_t r) {
    // Worked through, a reading of 100 gives 0.0001, then a power of about 2.13e-12, a ratio of
    // about 2.13e-9 and a level of about -86.7.
    const float divide = r / 1000000.0f;
    const float pwr = divide * divide / 4700.0f;
    const float ratio = (float)(pwr / 0.001);
    return 10 * log10f(ratio);
}

// A reading of 0 has no logarithm: it is written as -inf on every libc.
void format_level(float level, bool last) {
    // The separator belongs to every value but the last, because the quote closing the list
    // follows directly from fixedMembers.
    if (std::isinf(level))
        snprintf(str_tmp, STR_TMP_SIZE, last ? "-inf" : "-inf, ");
    else
        snprintf(str_tmp, STR_TMP_SIZE, last ? "%2.1f" : "%2.1f, ", (double)level);
}

}  // namespace

void BuildScanDataMembers(const Board_Settings* settings) {
    snprintf(fixedMembers, sizeof(fixedMembers), FIXED_MEMBERS, settings->longitude, settings->macText,
             settings->latitude);
}

void buildScanData(uint8_t* readings, int32_t fmin, int32_t fmax, int32_t n_samples) {
    Report("Definitions done\n\r");
    // SendScanData queues no copy of the text, so an earlier document still waiting in payload is
    // given time to leave before it is overwritten here.
    MQTT_AwaitScanDataSent(SCAN_DATA_REBUILD_WAIT_MS);
    payload[0] = '\0';
    char* stamp = time_stamp();
    snprintf(str_tmp, STR_TMP_SIZE, "%s%s%s", "{\"software_version\": \"0.0.1.7\", \"timestamp\": \"",
             stamp != NULL ? stamp : TIME_STAMP_FALLBACK, "\", \"gain\": 1, \"data\": \"");
    append_tmp();
    // The stamp's text is already copied into str_tmp, and free accepts NULL, so the fallback case
    // needs no branch.
    free(stamp);
    // `data` holds no more readings than this.
    const int32_t count = n_samples < SCAN_MAX_READINGS ? n_samples : SCAN_MAX_READINGS;
    // A count of zero or less skips the loop and leaves the data string empty.
    for (int32_t i = 0; i < count; i++) {
        const float level = reading_level(readings[i]);
        const bool last = i == count - 1;
        if (!last) {
            Report("data = %d\n\r", readings[i]);
            Report("temp = %f\n\r", (double)level);
        }
        format_level(level, last);
        append_tmp();
        Report("For %d\t%s\n\r", (int)i, str_tmp);
    }
    Report("Payload with data: %s\n\n\r", payload);
    // fixedMembers opens with the quote that ends the data string and stops at a key without its
    // value, so a number must follow it at once. The two final braces close metadata, then the
    // document.
    snprintf(str_tmp, STR_TMP_SIZE, "%s%d%s%d%s%d%s%d%s%d%s%d%s%d}}", fixedMembers, (int)fmax,
             ", \"metadata\": {\"fmin\":", (int)fmin, ", \"data_type\": \"periodogram\", \"fmax\": ",
             (int)fmax, ", \"xcount\": ", (int)n_samples, ", \"xstop\": ", (int)fmax, ", \"nfft\": ",
             (int)n_samples, ", \"xstart\": ", (int)fmin);
    append_tmp();
    Report("PAYLOAD:\n\n\r%s\n\n\r", payload);
}

void SendScanData(void) {
    msgQueue queueElement;
    queueElement.event = EVT_PUBLISH_SCAN_DATA;
    queueElement.msgPtr = NULL;
    queueElement.topLen = 0;
    Report("About to send payload to queue...\n\r");
    Report("Size of payload: %d\n\r", (int)strlen(payload));
    // Marked before the message is queued, so a publisher that runs at once finds the mark already
    // set. If queueing fails, the mark is taken back, since nothing will be sent for the next
    // build to wait on.
    MQTT_ScanDataQueued();
    if (MQTT_SendMsgToQueueUnclog(&queueElement, QUEUE_FULL_UNCLOGGING) != 0) MQTT_ScanDataDone();
    MQTT_ReleaseEvicted();
    Report("Published data to queue\n\r");
}
