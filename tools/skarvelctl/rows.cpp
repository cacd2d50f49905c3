#include "rows.h"

#include <charconv>
#include <cmath>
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

void append_integer(std::string& out, int64_t v) {
    char buf[24];
    out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// The bytes of printf's "%.1f". Levels come in tenths of a dBm, and printf
// took most of an export's time, so a level that is a whole number of tenths
// is written from that number.
void append_level(std::string& out, double v) {
    const double tenths = std::nearbyint(v * 10);
    if (std::fabs(tenths) < 1e15 && tenths / 10 == v) {
        auto n = static_cast<unsigned long long>(std::fabs(tenths));
        char buf[24], *at = buf + sizeof buf;
        *--at = char('0' + n % 10);
        *--at = '.';
        n /= 10;
        do *--at = char('0' + n % 10);
        while (n /= 10);
        // A negative level, minus zero too, keeps its sign as in printf.
        if (std::signbit(v)) *--at = '-';
        out.append(at, buf + sizeof buf);
        return;
    }
    // Room for the largest double; glibc spells minus infinity -inf, as the
    // sweep tools do.
    char level[320];
    out.append(level, size_t(std::snprintf(level, sizeof level, "%.1f", v)));
}

void append_rtl_power_row(std::string& out, const Sweep& s) {
    const Periodogram& p = s.periodogram;
    const int64_t step = p.step();
    out += utc(s.received, "%04d-%02d-%02d, %02d:%02d:%02d, ");
    append_integer(out, p.fmin);
    out += ", ";
    // The node steps in whole Hz, so a span that the count does not divide
    // ends short of fmax.
    append_integer(out, p.fmin + int64_t(p.levels.size()) * step);
    out += ", ";
    append_integer(out, step);
    out += ".00, " + std::to_string(kConversionsPerReading);
    for (double v : p.levels) {
        out += ", ";
        append_level(out, v);
    }
    out += '\n';
}

void append_table_rows(std::string& out, const Sweep& s, bool arrival) {
    const Periodogram& p = s.periodogram;
    const std::string time = arrival ? utc(s.received, "%04d-%02d-%02dT%02d:%02d:%02dZ,") : "";
    for (size_t i = 0; i < p.levels.size(); ++i) {
        out += time;
        append_integer(out, p.frequency(i));
        out += ',' + number_text(p.levels[i]) + '\n';
    }
}

}  // namespace

std::string csv_start(const RowLayout& layout) {
    if (layout.format == Format::rtl_power) return "";
    return layout.arrival ? "time,frequency_hz,level_dbm\n" : "frequency_hz,level_dbm\n";
}

void append_rows(std::string& out, const Sweep& s, const RowLayout& layout) {
    if (layout.format == Format::table) append_table_rows(out, s, layout.arrival);
    else append_rtl_power_row(out, s);
}

std::string utc_text(int64_t t) { return utc(t, "%04d-%02d-%02d %02d:%02d:%02d"); }

}  // namespace skarvelctl
