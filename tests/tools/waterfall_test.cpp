/*
 * Feeds sweeps into a Waterfall one at a time, then reads the drawn SVG back to check its labels,
 * pixels and curves. at() builds each sweep by writing a periodogram document and parsing it, so
 * the levels pass through the same parser as a node's. svg_check turns the SVG's images into pixel
 * values and its curves into points, and the tests compare these with the levels that went in. An
 * image's problem text must be empty before its pixels are indexed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "document.h"
#include "tests/support/node_documents.h"
#include "svg_check.h"
#include "waterfall.h"
#include "tests/support/node_texts.h"

using namespace skarvelctl;

namespace {

constexpr int64_t kArrival = 1499072707;  // 2017-07-03 09:05:07 UTC

// The upper end of the span is fixed, so the default fmin gives 20 MHz in 4 readings, a step of
// 5000000 Hz. If parsing fails, the failure is recorded and an empty periodogram returned, so a
// caller keeps running.
Sweep at(int64_t t, const std::string& data, long fmin = 600000000, const std::string& node = node_texts::MAC) {
    std::string error;
    auto p = parse_periodogram(node_documents::periodogram("t", fmin, 619999999, 4, data), &error);
    EXPECT_TRUE(p) << error;
    return {node, t, p.value_or(Periodogram{})};
}

bool has(const std::string& svg, const std::string& text) { return svg.find(text) != std::string::npos; }

}  // namespace

TEST(CtlWaterfall, LevelsInColourUnderTheLastSweepAndTheHolds) {
    // The same numbers as in the three data strings below, with -INFINITY for "-inf". Change both
    // together, since pixels are matched to levels by row and column.
    const std::vector<std::vector<double>> levels = {{-100, -90, -INFINITY, -110},
                                                     {-104, -80, -95, -110},
                                                     {-102, -85, -97, -110}};
    Waterfall w;
    EXPECT_TRUE(w.add(at(kArrival, "-100.0, -90.0, -inf, -110.0")));
    EXPECT_TRUE(w.add(at(kArrival + 60, "-104.0, -80.0, -95.0, -110.0")));
    EXPECT_TRUE(w.add(at(kArrival + 120, "-102.0, -85.0, -97.0, -110.0")));
    std::string s = w.svg();
    EXPECT_EQ(svg_check::xml_problem(s), "");
    EXPECT_TRUE(has(s, ">Spectrum of node " + node_texts::MAC + " from 2017-07-03 09:05:07 to 2017-07-03 09:07:07 UTC</text>"));
    EXPECT_TRUE(has(s, ">3 sweeps, 600 MHz to 619.999999 MHz, 4 readings, step 5000000 Hz</text>"));
    for (const char* label : {">last sweep</text>", ">peak hold</text>", ">minimum hold</text>", ">average</text>",
                              ">Time (UTC)</text>", ">Frequency (MHz)</text>", ">09:05:07</text>", ">09:07:07</text>"})
        EXPECT_TRUE(has(s, label)) << label;

    // One pixel row per sweep, strongest level brightest, zero readings darkest.
    svg_check::Picture fall = svg_check::image(s, "waterfall");
    ASSERT_EQ(fall.problem, "");
    ASSERT_EQ(fall.width, 4u);
    ASSERT_EQ(fall.height, 3u);
    EXPECT_EQ(fall.colours, 256u);
    // Sorts the pixels by the level they show. It has to be a multimap because -110 occurs three
    // times.
    std::multimap<double, int> by_level;
    // Pairs image row r with the sweep added r-th, so this also fixes the order of the rows:
    // oldest sweep first.
    for (size_t r = 0; r < 3; ++r)
        for (size_t i = 0; i < 4; ++i) by_level.emplace(levels[r][i], fall.pixels[r * 4 + i]);
    EXPECT_EQ(by_level.rbegin()->second, 255);
    EXPECT_EQ(by_level.begin()->second, 0);
    EXPECT_EQ(fall.pixels[3], 0);  // -110, the weakest level
    // Walks neighbouring pairs in rising order of level: brightness may stay equal but must not
    // drop. Equality is needed, as the zero reading and -110 both have value 0.
    for (auto a = by_level.begin(), b = std::next(a); b != by_level.end(); ++a, ++b) EXPECT_LE(a->second, b->second);
    svg_check::Picture scale = svg_check::image(s, "colour-scale");
    ASSERT_EQ(scale.problem, "");
    EXPECT_EQ(scale.height, 256u);
    // The first pixel is the top of the scale, so the strongest level is uppermost.
    EXPECT_EQ(scale.pixels.front(), 255);
    for (const char* tick : {">-80</text>", ">-110</text>"}) EXPECT_TRUE(has(s, tick)) << tick;

    // Lower y is the stronger level; a zero reading lies on the floor.
    auto last = svg_check::points(s, "last-sweep"), peak = svg_check::points(s, "peak-hold"),
         minimum = svg_check::points(s, "min-hold"), average = svg_check::points(s, "average");
    ASSERT_EQ(last.size(), 4u);
    ASSERT_EQ(peak.size(), 4u);
    ASSERT_EQ(minimum.size(), 4u);
    ASSERT_EQ(average.size(), 4u);
    // At the first frequency the sweeps hold -100, -104 and -102: the peak is -100, the minimum
    // -104 and the last -102. As y grows downwards, the stronger curve has the smaller y.
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(peak[i].second, last[i].second);
        EXPECT_GE(minimum[i].second, last[i].second);
        EXPECT_LE(peak[i].second, average[i].second);
        EXPECT_GE(minimum[i].second, average[i].second);
        EXPECT_EQ(peak[i].first, last[i].first);
    }
    EXPECT_EQ(peak[1].second, 92.0);       // -80, the top of the scale
    // The third frequency has -inf, -95 and -97, so its minimum is the zero reading, which has no
    // finite height of its own and is put at the floor.
    EXPECT_EQ(minimum[2].second, 380.0);   // the zero reading
    EXPECT_GT(average[0].second, peak[0].second);  // the mean of -100, -104, -102 lies below -100
}

// With a single time there is no time span, and with nothing but zero readings no finite level to
// scale by. Neither may put a nan into the drawing.
TEST(CtlWaterfall, ASingleSweepIsOneRowAtItsTime) {
    Waterfall w;
    ASSERT_TRUE(w.add(at(kArrival, "-inf, -inf, -inf, -inf")));
    std::string s = w.svg();
    EXPECT_EQ(svg_check::xml_problem(s), "");
    EXPECT_TRUE(has(s, ">Spectrum of node " + node_texts::MAC + " at 2017-07-03 09:05:07 UTC</text>"));
    EXPECT_TRUE(has(s, ">1 sweep, 600 MHz"));
    EXPECT_EQ(svg_check::image(s, "waterfall").height, 1u);
    EXPECT_FALSE(has(s, "nan"));
}

// Beyond the row limit, pairs of rows merge into their strongest levels.
TEST(CtlWaterfall, RowsMergeInPairsBeyondTheLimit) {
    Waterfall w;
    const size_t n = Waterfall::kMaxRows + 1;
    // Even sweeps are strong in the last column, odd ones in the first. A merged pair is therefore
    // strong in both, which no single sweep is.
    for (size_t i = 0; i < n; ++i)
        ASSERT_TRUE(w.add(at(kArrival + int64_t(i), i % 2 ? "-80.0, -120.0, -120.0, -120.0" : "-120.0, -120.0, -120.0, -80.0")));
    // Counts the sweeps added, not the rows left after merging.
    EXPECT_EQ(w.sweeps(), n);
    std::string s = w.svg();
    EXPECT_TRUE(has(s, ", each row the strongest of 2 sweeps</text>"));
    svg_check::Picture fall = svg_check::image(s, "waterfall");
    ASSERT_EQ(fall.problem, "");
    ASSERT_EQ(fall.height, Waterfall::kMaxRows / 2 + 1);
    // Stops before the last row, which is not a merged pair. The index there is kMaxRows, an even
    // number, so that row is strong in its last column only.
    for (size_t r = 0; r + 1 < fall.height; ++r) {
        EXPECT_EQ(fall.pixels[r * 4], 255) << r;
        EXPECT_EQ(fall.pixels[r * 4 + 3], 255) << r;
    }
    // The last row holds the one sweep after the merge.
    EXPECT_EQ(fall.pixels[(fall.height - 1) * 4], 0);
    EXPECT_EQ(fall.pixels[(fall.height - 1) * 4 + 3], 255);
}

// One hertz of difference in fmin is enough for a refusal. The refused sweeps carry a later time,
// so their time is not the reason, and they leave the count at 1.
TEST(CtlWaterfall, RefusesASweepOfAnotherJobOrNode) {
    Waterfall w;
    ASSERT_TRUE(w.add(at(kArrival, "-90.0, -90.0, -90.0, -90.0")));
    EXPECT_FALSE(w.add(at(kArrival + 1, "-90.0, -90.0, -90.0, -90.0", 600000001)));
    EXPECT_FALSE(w.add(at(kArrival + 1, "-90.0, -90.0, -90.0, -90.0", 600000000, node_texts::OTHER_MAC)));
    EXPECT_EQ(w.sweeps(), 1u);
}
