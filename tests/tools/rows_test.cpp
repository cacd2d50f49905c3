/*
 * Checks how a received sweep becomes CSV text, in the rtl_power layout with one row per sweep and
 * in the table layout with one row per reading. sweep() builds its input by parsing a periodogram
 * document, rows() renders it, and fields() cuts an rtl_power row into columns for comparison.
 * Expected dates follow the arrival time given to sweep(), not the time inside the document, which
 * stays the same throughout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "document.h"
#include "tests/support/node_documents.h"
#include "rows.h"
#include "tests/support/node_texts.h"

using namespace skarvelctl;

namespace {

// 2017-07-03 09:05:07 UTC
constexpr int64_t kArrival = 1499072707;

double inf() { return std::numeric_limits<double>::infinity(); }

Sweep sweep(long fmin, long fmax, long count, const std::string& data, int64_t received = kArrival) {
    std::string error;
    auto p = parse_periodogram(node_documents::periodogram("2017-07-03T09-05-07", fmin, fmax, count, data), &error);
    EXPECT_TRUE(p) << error;
    // A failed parse is reported above; the empty Periodogram then lets the test run on without
    // dereferencing an empty optional.
    return {node_texts::MAC, received, p.value_or(Periodogram{})};
}

std::string rows(const Sweep& s, Format format, bool arrival = true) {
    std::string out;
    append_rows(out, s, {format, arrival});
    return out;
}

std::vector<std::string> fields(std::string row) {
    EXPECT_EQ(row.back(), '\n');
    row.pop_back();
    std::vector<std::string> out;
    for (size_t at = 0;;) {
        size_t next = row.find(", ", at);
        // On the last field next is npos, and substr cuts the oversized count at the end of the
        // row.
        out.push_back(row.substr(at, next - at));
        if (next == std::string::npos) return out;
        at = next + 2;
    }
}

}  // namespace

TEST(CtlRtlPowerRows, OneRowPerSweepFieldByField) {
    struct Case {
        const char* what;
        Sweep s;
        std::vector<std::string> fields;
    };
    // The end column is fmin plus count whole steps: 100000000 to 199999999 spans 100000000 Hz, 4
    // steps of 25000000, and ends at 200000000. The third sweep arrives at 0 and is dated 1970,
    // although its document says 2017.
    Case cases[] = {
        {"one sweep", sweep(100000000, 199999999, 4, "-86.7, -80.0, -78.6, -126.7"),
         {"2017-07-03", "09:05:07", "100000000", "200000000", "25000000.00", "3125", "-86.7", "-80.0", "-78.6",
          "-126.7"}},
        {"a zero reading", sweep(430000000, 440000000, 2, "-inf, -90.5", kArrival + 86400 * 365),
         {"2018-07-03", "09:05:07", "430000000", "440000000", "5000000.00", "3125", "-inf", "-90.5"}},
        // 1001 Hz in 3 steps: the node steps 333 Hz, so the readings end at 1999, not at fmax.
        {"a step that is not whole Hz", sweep(1000, 2000, 3, "-100.0, -101.5, -99.9", 0),
         {"1970-01-01", "00:00:00", "1000", "1999", "333.00", "3125", "-100.0", "-101.5", "-99.9"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string row = rows(c.s, Format::rtl_power);
        EXPECT_EQ(fields(row), c.fields) << row;
        EXPECT_EQ(row.find('\n'), row.size() - 1);
    }
    EXPECT_EQ(csv_start({Format::rtl_power, true}), "");
    EXPECT_EQ(csv_start({Format::rtl_power, false}), "");
}

// Levels are written from their tenths, values between them rounded as
// printf's %.1f rounds them.
TEST(CtlRtlPowerRows, LevelsAreTheBytesOfPrintf) {
    // Infinity, negative zero, 1e300 and NaN are not reached by the loops below. A negative value
    // that rounds to zero keeps its sign, so -0.04 gives "-0.0".
    std::vector<double> levels = {-inf(), 0.0, -0.0, 0.04, -0.04, -0.05, 0.25, -126.7, 3276.7, -3276.7, 12.34,
                                  -78.65, 1e300, std::nan("")};
    for (int t = -32768; t <= 32767; ++t) levels.push_back(t / 10.0);
    for (int h = -20000; h <= 20000; ++h) levels.push_back(h / 100.0);
    for (int k = -2000; k <= 2000; ++k) levels.push_back(k / 1000.0 + 0.0005);
    // Parsed with one reading, then given the levels directly, so they reach the writer as exact
    // doubles rather than through text.
    Sweep s = sweep(1000, 1999, 1, "-1.0");
    s.periodogram.levels = levels;
    std::vector<std::string> f = fields(rows(s, Format::rtl_power));
    ASSERT_EQ(f.size(), 6 + levels.size());
    for (size_t i = 0; i < levels.size(); ++i) {
        // Room for 1e300, which %.1f prints with 301 digits before the point.
        char expected[400];
        std::snprintf(expected, sizeof expected, "%.1f", levels[i]);
        ASSERT_EQ(f[6 + i], expected) << levels[i];
    }
}

TEST(CtlTableRows, AHeaderThenOneRowPerReadingWithItsTimeOrWithout) {
    EXPECT_EQ(csv_start({Format::table, true}), "time,frequency_hz,level_dbm\n");
    // Steps are cut to whole Hz: 100000001 / 3 gives 33333333, so the third reading sits at
    // 166666666.
    EXPECT_EQ(rows(sweep(100000000, 200000000, 3, "-86.7, -inf, -78.6"), Format::table),
              "2017-07-03T09:05:07Z,100000000,-86.7\n"
              "2017-07-03T09:05:07Z,133333333,-inf\n"
              "2017-07-03T09:05:07Z,166666666,-78.6\n");
    // scan's file of one sweep.
    EXPECT_EQ(csv_start({Format::table, false}), "frequency_hz,level_dbm\n");
    EXPECT_EQ(rows(sweep(100000000, 200000000, 4, "-86.7, -inf, -78.6, -126.7"), Format::table, false),
              "100000000,-86.7\n"
              "125000000,-inf\n"
              "150000000,-78.6\n"
              "175000000,-126.7\n");
}

TEST(CtlUtcText, DateAndTimeOfTheBackEndsClock) {
    EXPECT_EQ(utc_text(kArrival), "2017-07-03 09:05:07");
    // A leap day in a century year: 2000 divides by 400.
    EXPECT_EQ(utc_text(951782400), "2000-02-29 00:00:00");
}

TEST(CtlRows, InfAsWritesItsLevelForZeroReadings) {
    const Sweep s = sweep(100000000, 199999999, 4, "-inf, -86.7, -inf, -78.6");
    struct Case { Format format; std::optional<double> inf_as; std::string rows; };
    // The replacement is written as -130, not -130.0, while -127.5 keeps its decimal; nullopt
    // leaves -inf in place.
    const Case cases[] = {
        {Format::table, -130,
         "2017-07-03T09:05:07Z,100000000,-130\n2017-07-03T09:05:07Z,125000000,-86.7\n"
         "2017-07-03T09:05:07Z,150000000,-130\n2017-07-03T09:05:07Z,175000000,-78.6\n"},
        {Format::rtl_power, -127.5,
         "2017-07-03, 09:05:07, 100000000, 200000000, 25000000.00, 3125, -127.5, -86.7, -127.5, -78.6\n"},
        {Format::rtl_power, std::nullopt,
         "2017-07-03, 09:05:07, 100000000, 200000000, 25000000.00, 3125, -inf, -86.7, -inf, -78.6\n"},
    };
    for (const Case& c : cases) {
        std::string out;
        append_rows(out, s, {c.format, true, c.inf_as});
        EXPECT_EQ(out, c.rows);
    }
}
