/*
 * Renders periodograms and announcements as SVG, as a summary and as single lines, and compares
 * the output with fixed text or with the plotted points. Most inputs go through parsed(), which
 * writes a document and parses it, so the writers get what the parser delivers; example() is the
 * sweep shared by several tests. The terminal test instead sets the fields by hand, to put control
 * bytes straight into them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document.h"
#include "tests/support/node_documents.h"
#include "svg_check.h"
#include "writers.h"
#include "tests/support/node_texts.h"

using namespace skarvelctl;

namespace {

// The timestamp is placed inside a JSON text, so escapes in it are decoded by the parser before a
// writer sees them. On a parse failure the result is an empty periodogram and the test goes on.
Periodogram parsed(const std::string& timestamp, long fmin, long fmax, long count,
                   const std::string& data) {
    std::string error;
    auto p = parse_periodogram(node_documents::periodogram(timestamp, fmin, fmax, count, data), &error);
    EXPECT_TRUE(p) << error;
    return p.value_or(Periodogram{});
}

// The span of 100 MHz in 4 readings gives steps of 25 MHz. The strongest reading, -78.6, has index
// 2 and so lies at 100000000 + 2 * 25000000 = 150000000 Hz. One reading is zero, which the SVG
// counts in its caption.
Periodogram example() {
    return parsed("2017-07-03T09-05-07", 100000000, 200000000, 4, "-86.7, -inf, -78.6, -126.7");
}

}  // namespace

TEST(CtlSvg, IsWellFormedWithLabelledAxesAndTicks) {
    std::string s = svg(example());
    EXPECT_EQ(svg_check::xml_problem(s), "") << s;
    // rfind with position 0 can match at the start only, so this tests for a prefix.
    EXPECT_EQ(s.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_NE(s.find(">Periodogram from " + node_texts::MAC + " at 2017-07-03T09-05-07</text>"), std::string::npos);
    EXPECT_NE(s.find(">100 MHz to 200 MHz, 4 readings, step 25000000 Hz, 1 zero readings drawn at the floor</text>"),
              std::string::npos);
    EXPECT_NE(s.find(">Frequency (MHz)</text>"), std::string::npos);
    EXPECT_NE(s.find(">Level (dBm)</text>"), std::string::npos);
    for (const char* tick : {">100</text>", ">150</text>", ">200</text>", ">-80</text>", ">-130</text>"})
        EXPECT_NE(s.find(tick), std::string::npos) << tick;
    EXPECT_EQ(s.find("nan"), std::string::npos);
}

TEST(CtlSvg, TracePlotsEveryReadingWithZerosOnTheFloor) {
    auto pts = svg_check::points(svg(example()));
    ASSERT_EQ(pts.size(), 4u);
    EXPECT_LT(pts[0].first, pts[1].first);
    EXPECT_LT(pts[2].second, pts[0].second);  // -78.6 above -86.7
    double floor = pts[1].second;             // the zero reading
    // The floor is the largest y, as y grows downwards.
    for (auto [x, y] : pts) EXPECT_LE(y, floor);
    // The small margin lets the weakest level, -126.7, share the floor's height.
    EXPECT_GT(floor, pts[3].second - 1e-9);   // not above the weakest level
}

TEST(CtlSvg, DegenerateSweepsStayDrawable) {
    struct Case { long fmin, fmax, count; const char* data; };
    // In turn: a span of no width, a lone zero reading without any finite level, and four equal
    // levels within 3 Hz. Each leaves a range of zero or none at all, where a plain division would
    // yield nan or inf.
    for (Case c : {Case{150000000, 150000000, 1, "-80.0"}, Case{1, 2, 1, "-inf"},
                   Case{100000000, 100000003, 4, "-80.0, -80.0, -80.0, -80.0"}}) {
        std::string s = svg(parsed("t", c.fmin, c.fmax, c.count, c.data));
        EXPECT_EQ(svg_check::xml_problem(s), "") << c.data;
        EXPECT_EQ(s.find("nan"), std::string::npos) << s;
        EXPECT_EQ(s.find("inf"), std::string::npos) << s;
        EXPECT_EQ(svg_check::points(s).size(), size_t(c.count));
    }
}

TEST(CtlSvg, EscapesTextFromTheDocument) {
    struct Case {
        const char *json, *text;
    };
    const Case CASES[] = {
        {"<b>&\\\"now\\\"", "at &lt;b&gt;&amp;&quot;now&quot;</text>"},
        {"it's\\u001b[0m", "at it&apos;s\\x1b[0m</text>"},
    };
    for (const Case& c : CASES) {
        std::string s = svg(parsed(c.json, 100000000, 200000000, 1, "-80.0"));
        EXPECT_EQ(svg_check::xml_problem(s), "") << s;
        EXPECT_NE(s.find(c.text), std::string::npos) << s;
    }
}

TEST(CtlSummary, SpanCountAndStrongestReading) {
    EXPECT_EQ(summary(example()),
              "periodogram from " + node_texts::MAC + " at 2017-07-03T09-05-07\n"
              "span: 100000000 Hz to 200000000 Hz, 4 readings, step 25000000 Hz\n"
              "strongest: -78.6 dBm at 150000000 Hz\n");
    // Without a finite reading there is no strongest one, so the line says so instead of naming a
    // level and frequency.
    EXPECT_EQ(summary(parsed("t", 100000000, 200000000, 2, "-inf, -inf")),
              "periodogram from " + node_texts::MAC + " at t\n"
              "span: 100000000 Hz to 200000000 Hz, 2 readings, step 50000000 Hz\n"
              "strongest: none, every reading is zero\n");
}

TEST(CtlWatchLines, OneLinePerDocument) {
    EXPECT_EQ(periodogram_line(node_texts::MAC, example()),
              "periodogram " + node_texts::MAC + " 2017-07-03T09-05-07 100000000-200000000 Hz, 4 readings, "
              "strongest -78.6 dBm at 150000000 Hz");
    std::string error;
    auto a = parse_announce(node_documents::kAnnounce, &error);
    ASSERT_TRUE(a) << error;
    // The coordinates come out with all the digits the document gave, not rounded.
    EXPECT_EQ(announce_line(node_texts::MAC, *a),
              "announce " + node_texts::MAC + " PipitCrew ip 10.13.75.97 at 60.391263000000000,5.322054000000000");
}

// A peer's texts reach the operator's terminal with nothing it could act on.
TEST(CtlWatchLines, WhatANodeSentCannotDriveTheTerminal) {
    // Filled directly instead of parsed, so the bytes arrive at the writer exactly as given here.
    Announce a;
    a.short_name = "Pipit\x1b]0;owned\x07";
    a.ip_addr = "10.0.0.1\r";
    a.latitude = "60 1";
    a.longitude = "";
    // The space inside the latitude becomes \x20 and the empty longitude a dash, so one field can
    // neither look like two nor vanish from the line.
    EXPECT_EQ(announce_line("98\x1b[2J", a),
              "announce 98\\x1b[2J Pipit\\x1b]0;owned\\x07 ip 10.0.0.1\\x0d at 60\\x201,-");
    Periodogram p = example();
    p.timestamp = "t\x1b[6n";
    EXPECT_EQ(periodogram_line("m", p).substr(0, 24), "periodogram m t\\x1b[6n 1");
    // The 40 characters are 17 up to the MAC, 12 of the MAC, 4 for " at " and 7 for t\x1b[6. A MAC
    // text of another length would need another number.
    EXPECT_EQ(summary(p).substr(0, 40), "periodogram from " + node_texts::MAC + " at t\\x1b[6");
    // C1 controls too, in UTF-8 or alone; other UTF-8 stays as it is.
    EXPECT_EQ(inert("\xc2\x9b[2J \xc3\xb8\x9b"), "\\u009b[2J\\x20\xc3\xb8\\x9b");
}
