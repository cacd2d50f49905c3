// The node's date-time record: set from the back end's clock-setting
// requests, read by every time stamp.
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "messaging/clock.h"
#include "uart_term/uart_term.h"
#include "kernel.h"

SlDateTime_t dateTime;

namespace {

// The value starts after the key, its colon, a blank and the opening quote.
const char TIME_KEY[] = "\"time\"";
const uint32_t TIME_VALUE_SKIP = 9;

const char* const MONTHS[12] = {"January", "February", "March",     "April",   "May",      "June",
                                "July",    "August",   "September", "October", "November", "December"};

enum { F_WEEK_DAY, F_MONTH, F_DAY, F_HOUR, F_MINUTE, F_SECOND, F_ZONE, F_YEAR, FIELD_COUNT };

struct TimeField {
    char end;
    const char* label;
};

const TimeField FIELDS[FIELD_COUNT] = {
    {' ', "Found day of the week: "}, {' ', "Found month: "}, {' ', "Found day of the month: "},
    {':', "Found hour: "},            {':', "Found minute: "}, {' ', "Found second: "},
    {' ', "Found time zone: "},       {'"', "Found year: "},
};

// The publisher thread writes the record while stamps are taken on the main
// thread; each word is accessed whole.
void store(uint32_t& field, uint32_t value) {
    std::atomic_ref<uint32_t>(field).store(value, std::memory_order_relaxed);
}

int32_t load(uint32_t& field) {
    return (int32_t)std::atomic_ref<uint32_t>(field).load(std::memory_order_relaxed);
}

// atoi's rule, without its undefined result on overflow.
uint32_t field_value(const char* text) {
    long v = strtol(text, NULL, 10);
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return (uint32_t)(int32_t)v;
}

// Splits the value into its fields in place; false when an end character is
// missing, so nothing past the payload's terminator is touched.
bool split_fields(char* value, char* fields[FIELD_COUNT]) {
    char* start = value;
    for (int i = 0; i < FIELD_COUNT; i++) {
        char* end = strchr(start, FIELDS[i].end);
        if (end == NULL) return false;
        *end = '\0';
        fields[i] = start;
        // The request's own bytes: the operator's terminal must not act on them.
        ReportEscaped(FIELDS[i].label, start, TEXT_WHOLE, "\n\r");
        start = end + 1;
    }
    return true;
}

}  // namespace

void ParseTime(msgQueue* queueElem, uint32_t topicOffset, uint32_t payloadOffset) {
    (void)topicOffset;
    char* text = (char*)queueElem->msgPtr + payloadOffset;
    char* key = strstr(text, TIME_KEY);
    if (key == NULL) {
        Report("time not given! Exiting...\n\n\r");
        return;
    }
    char* fields[FIELD_COUNT];
    if (strnlen(key, TIME_VALUE_SKIP) < TIME_VALUE_SKIP || !split_fields(key + TIME_VALUE_SKIP, fields)) {
        Report("Incomplete time value! Exiting...\n\n\r");
        return;
    }
    store(dateTime.tm_day, field_value(fields[F_DAY]));
    store(dateTime.tm_year, field_value(fields[F_YEAR]));
    store(dateTime.tm_hour, field_value(fields[F_HOUR]));
    store(dateTime.tm_min, field_value(fields[F_MINUTE]));
    store(dateTime.tm_sec, field_value(fields[F_SECOND]));
    for (uint32_t m = 0; m < 12; m++) {
        if (strcmp(fields[F_MONTH], MONTHS[m]) == 0) {
            store(dateTime.tm_mon, m + 1);
            setTime();
            return;
        }
    }
    ReportEscaped("Invalid month given: ", fields[F_MONTH], TEXT_WHOLE, "\n\n\r");
}

void setTime(void) {
    sl_DeviceSet(SL_DEVICE_GENERAL, SL_DEVICE_GENERAL_DATE_TIME, sizeof(SlDateTime_t),
                 (const uint8_t*)&dateTime);
}

void getSystemTime(void) {
    SlDateTime_t now;
    memset(&now, 0, sizeof(now));
    uint8_t option = SL_DEVICE_GENERAL_DATE_TIME;
    uint16_t length = sizeof(SlDateTime_t);
    sl_DeviceGet(SL_DEVICE_GENERAL, &option, &length, (uint8_t*)&now);
    Report("Day %d,Mon %d,Year %d,Hour %d,Min %d,Sec %d\n\n\r", (int)now.tm_day, (int)now.tm_mon,
           (int)now.tm_year, (int)now.tm_hour, (int)now.tm_min, (int)now.tm_sec);
}

// Out-of-range fields from a malformed request cut the stamp at its block.
char* time_stamp(void) {
    char* stamp = (char*)malloc(TIME_STAMP_SIZE);
    if (stamp == NULL) return NULL;
    snprintf(stamp, TIME_STAMP_SIZE, "%04d-%02d-%02dT%02d-%02d-%02d", (int)load(dateTime.tm_year),
             (int)load(dateTime.tm_mon), (int)load(dateTime.tm_day), (int)load(dateTime.tm_hour),
             (int)load(dateTime.tm_min), (int)load(dateTime.tm_sec));
    return stamp;
}
