#include "rows.h"

#include <cstdio>
#include <ctime>

namespace skarvelctl {

namespace {

// `layout` takes year, month, day, hour, minute, second in that order.
std::string utc(int64_t t, const char* layout) {
    std::time_t tt = std::time_t(t);
    std::tm u;
    gmtime_r(&tt, &u);
    char buf[64];
    std::snprintf(buf, sizeof buf, layout, u.tm_year + 1900, u.tm_mon + 1, u.tm_mday, u.tm_hour, u.tm_min,
                  u.tm_sec);
    return buf;
}

std::string rtl_power_row(const Sweep& s) {
    const Periodogram& p = s.periodogram;
    int64_t step = p.step();
    char head[160];
    // The node steps in whole Hz, so a span that the count does not divide
    // ends short of fmax.
    std::snprintf(head, sizeof head, ", %lld, %lld, %.2f, %d", (long long)p.fmin,
                  (long long)(p.fmin + int64_t(p.levels.size()) * step), double(step), kConversionsPerReading);
    std::string row = utc(s.received, "%04d-%02d-%02d, %02d:%02d:%02d") + head;
    for (double v : p.levels) {
        char level[32];
        // glibc spells minus infinity -inf, as the sweep tools do.
        std::snprintf(level, sizeof level, ", %.1f", v);
        row += level;
    }
    return row + "\n";
}

std::string table_rows(const Sweep& s) {
    const Periodogram& p = s.periodogram;
    std::string time = utc(s.received, "%04d-%02d-%02dT%02d:%02d:%02dZ,"), rows;
    for (size_t i = 0; i < p.levels.size(); ++i) {
        rows += time;
        rows += std::to_string(p.frequency(i)) + ',' + number_text(p.levels[i]) + '\n';
    }
    return rows;
}

}  // namespace

std::string csv_start(Format format) {
    return format == Format::table ? "time,frequency_hz,level_dbm\n" : "";
}

std::string csv_rows(const Sweep& s, Format format) {
    return format == Format::table ? table_rows(s) : rtl_power_row(s);
}

std::string utc_text(int64_t t) { return utc(t, "%04d-%02d-%02d %02d:%02d:%02d"); }

}  // namespace skarvelctl
