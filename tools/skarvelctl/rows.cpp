#include "rows.h"

#include <algorithm>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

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

// ", -999.9" to ", 999.9": the text of every level of less than 1000 dBm
// with the ", " before it, by its tenths, in words of 8 bytes that are
// copied whole.
struct LevelTexts {
    static constexpr int kMost = 9999;
    char text[2 * kMost + 1][8];
    uint8_t size[2 * kMost + 1];

    LevelTexts() {
        for (int t = -kMost; t <= kMost; ++t) {
            // printf's text of the level t / 10, at most 8 bytes.
            char level[16] = {};
            int n = std::snprintf(level, sizeof level, ", %s%d.%d", t < 0 ? "-" : "", std::abs(t) / 10, std::abs(t) % 10);
            std::memcpy(text[t + kMost], level, 8);
            size[t + kMost] = uint8_t(n);
        }
    }
};
constexpr size_t kLevelRoom = 8;

// Writes ", " and each level from `*v` on at `at` (with room for kLevelRoom
// bytes a level) as printf's "%.1f" would, from its nearest whole number of
// tenths, up to `end` or the first level that is near halfway between two
// tenths, of 1000 dBm or more, minus zero or no number; the bytes' end.
// Levels come in tenths of a dBm, and printf took most of an export's time.
char* put_levels(char* at, const double*& v, const double* end) {
    static const LevelTexts texts;
    for (; v != end; ++v) {
        const double level = *v, scaled = level * 10;
        if (!(std::fabs(level) < 999.9)) break;
        const auto tenths = static_cast<int>(scaled + std::copysign(0.5, level));
        // Within a quarter of a tenth, printf's rounding cannot differ.
        if (!(std::fabs(scaled - double(tenths)) < 0.25) || (tenths == 0 && std::signbit(level))) break;
        std::memcpy(at, texts.text[tenths + LevelTexts::kMost], 8);
        at += texts.size[tenths + LevelTexts::kMost];
    }
    return at;
}

// The levels, each after ", ", and the row's end; written in place, which
// kept the row writer from one string append per piece.
void append_levels(std::string& out, const std::vector<double>& levels) {
    size_t used = out.size();
    out.resize(used + levels.size() * kLevelRoom + 1);
    const double *v = levels.data(), *end = v + levels.size();
    for (;;) {
        used = size_t(put_levels(out.data() + used, v, end) - out.data());
        if (v == end) break;
        // Room for the largest double; glibc spells minus infinity -inf, as
        // the sweep tools do.
        char level[320];
        const auto n = size_t(std::snprintf(level, sizeof level, ", %.1f", *v++));
        out.resize(out.size() + n);
        std::memcpy(out.data() + used, level, n);
        used += n;
    }
    out[used++] = '\n';
    out.resize(used);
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
    append_levels(out, p.levels);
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
    const std::vector<double>& levels = s.periodogram.levels;
    auto zero = [](double level) { return std::isinf(level); };
    if (layout.inf_as && std::any_of(levels.begin(), levels.end(), zero)) {
        Sweep floored = s;
        std::replace_if(floored.periodogram.levels.begin(), floored.periodogram.levels.end(), zero, *layout.inf_as);
        return append_rows(out, floored, {layout.format, layout.arrival, std::nullopt});
    }
    if (layout.format == Format::table) append_table_rows(out, s, layout.arrival);
    else append_rtl_power_row(out, s);
}

std::string utc_text(int64_t t) { return utc(t, "%04d-%02d-%02d %02d:%02d:%02d"); }

}  // namespace skarvelctl
