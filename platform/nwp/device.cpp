// The processor's device records: its version and its running date-time
// clock, which keeps kernel time across stops like the board's RTC.
#include <cstring>
#include <mutex>

#include "platform/host/kernel_host.h"
#include "platform/nwp/nwp_internal.h"
#include "simplelink.h"

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    // Counts January and February as months 13 and 14 of the year before, so that the leap day
    // comes last in the counted year and shifts no later month.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // With March as month 0, (153 * month + 2) / 5 gives the days before that month: 0 for March,
    // 306 for January (1532 / 5).
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era of 400 years has 146097 days. 1970-01-01 gives era 4 and doe 135080, so 584388 +
    // 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil. It writes only the date fields; read_clock clears the record
// first and adds the time.
void civil_from_days(int64_t z, SlDateTime_t* t) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. The era's last day, 146096, becomes 145999
    // and so stays in year 399 rather than spilling into year 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t m = mp + (mp < 10 ? 3 : -9);
    t->tm_day = uint32_t(doy - (153 * mp + 2) / 5 + 1);
    t->tm_mon = uint32_t(m);
    t->tm_year = uint32_t(yoe + era * 400 + (m <= 2));
}

bool leap(uint32_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The processor refuses a date or time that does not exist.
bool valid(const SlDateTime_t& t) {
    static const uint32_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.tm_year < 1970 || t.tm_year > 9999 || t.tm_mon < 1 || t.tm_mon > 12) return false;
    // The month check above must come first, as the month indexes the table. The comparison adds
    // one day for a leap February: 29 in 2000, 28 in 2100.
    const uint32_t dim = days[t.tm_mon - 1] + (t.tm_mon == 2 && leap(t.tm_year));
    return t.tm_day >= 1 && t.tm_day <= dim && t.tm_hour < 24 && t.tm_min < 60 && t.tm_sec < 60;
}

struct Clock {
    std::mutex m;
    int64_t seconds = days_from_civil(2000, 1, 1) * 86400;  // at setUs
    uint64_t setUs = 0;
};

Clock& rtc() {
    static Clock c;
    return c;
}

void read_clock(SlDateTime_t* t) {
    Clock& c = rtc();
    std::lock_guard lock(c.m);
    // Nothing ticks: the time is the last set value plus the whole seconds of kernel time since.
    // It is never negative for a valid setting, which the divisions below rely on.
    const int64_t s = c.seconds + int64_t((kernel::now_us() - c.setUs) / 1000000);
    *t = SlDateTime_t{};
    civil_from_days(s / 86400, t);
    t->tm_hour = uint32_t(s % 86400 / 3600);
    t->tm_min = uint32_t(s % 3600 / 60);
    t->tm_sec = uint32_t(s % 60);
}

int16_t set_clock(const SlDateTime_t& t) {
    if (!valid(t)) return SL_ERROR_GENERAL;
    Clock& c = rtc();
    std::lock_guard lock(c.m);
    c.seconds = days_from_civil(t.tm_year, t.tm_mon, t.tm_day) * 86400 + t.tm_hour * 3600 + t.tm_min * 60 +
                t.tm_sec;
    // Stored under the same lock as the seconds, since a reader pairing a new base with an old
    // start would count the elapsed time twice.
    c.setUs = kernel::now_us();
    return 0;
}

const SlDeviceVersion_t kVersion = {0x3220, {3, 7, 0, 1}, {2, 2, 0, 6}, {3, 9, 0, 2}, 0x2222, 0};

}  // namespace

int16_t sl_DeviceGet(uint8_t deviceGetId, uint8_t* pOption, uint16_t* pConfigLen, uint8_t* pValues) {
    if (!host::nwp::started()) return SL_ERROR_NOT_STARTED;
    if (deviceGetId != SL_DEVICE_GENERAL) return SL_ERROR_GENERAL;
    switch (*pOption) {
        case SL_DEVICE_GENERAL_VERSION:
            // pConfigLen carries the buffer's size in and the record's size out; a buffer too
            // short is refused with nothing written.
            if (*pConfigLen < sizeof(kVersion)) return SL_ERROR_GENERAL;
            memcpy(pValues, &kVersion, sizeof(kVersion));
            *pConfigLen = sizeof(kVersion);
            return 0;
        case SL_DEVICE_GENERAL_DATE_TIME: {
            if (*pConfigLen < sizeof(SlDateTime_t)) return SL_ERROR_GENERAL;
            SlDateTime_t t;
            read_clock(&t);
            memcpy(pValues, &t, sizeof(t));
            *pConfigLen = sizeof(t);
            return 0;
        }
        default:
            return SL_ERROR_GENERAL;
    }
}

int16_t sl_DeviceSet(uint8_t deviceSetId, uint8_t option, uint16_t configLen, const uint8_t* pValues) {
    if (!host::nwp::started()) return SL_ERROR_NOT_STARTED;
    if (deviceSetId != SL_DEVICE_GENERAL || option != SL_DEVICE_GENERAL_DATE_TIME ||
        configLen < sizeof(SlDateTime_t))
        return SL_ERROR_GENERAL;
    SlDateTime_t t;
    memcpy(&t, pValues, sizeof(t));
    return set_clock(t);
}
