#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document.h"
#include "node_documents.h"
#include "writers.h"

using namespace skarvelctl;

namespace {

Periodogram parsed(const std::string& timestamp, long fmin, long fmax, long count,
                   const std::string& data) {
    std::string error;
    auto p = parse_periodogram(node_documents::periodogram(timestamp, fmin, fmax, count, data), &error);
    EXPECT_TRUE(p) << error;
    return p.value_or(Periodogram{});
}

Periodogram example() {
    return parsed("2017-07-03T09-05-07", 100000000, 200000000, 4, "-86.7, -inf, -78.6, -126.7");
}

// XML well-formedness as far as the plot can break it: balanced tags,
// quoted attributes, no bare '<' or '&' in text.
std::string xml_problem(const std::string& x) {
    std::vector<std::string> open;
    size_t i = x.rfind("<?xml", 0) == 0 ? x.find("?>") + 2 : 0;
    while (i < x.size()) {
        if (x[i] == '&') {
            size_t semi = x.find(';', i);
            std::string entity = x.substr(i, semi == std::string::npos ? 8 : semi - i + 1);
            if (entity != "&amp;" && entity != "&lt;" && entity != "&gt;" && entity != "&quot;")
                return "bad entity " + entity;
            i = semi + 1;
            continue;
        }
        if (x[i] != '<') { ++i; continue; }
        size_t end = i + 1;
        for (char quote = 0; end < x.size() && (quote || x[end] != '>'); ++end) {
            if (x[end] == '<' && !quote) return "'<' inside a tag at " + std::to_string(end);
            if (x[end] == '"') quote = quote ? 0 : '"';
        }
        if (end >= x.size()) return "unterminated tag";
        std::string tag = x.substr(i + 1, end - i - 1);
        bool closing = tag[0] == '/', empty = tag.back() == '/';
        std::string name = tag.substr(closing, tag.find_first_of(" /", closing) - closing);
        if (closing) {
            if (open.empty() || open.back() != name) return "mismatched </" + name + ">";
            open.pop_back();
        } else if (!empty) {
            open.push_back(name);
        }
        i = end + 1;
    }
    return open.empty() ? "" : "unclosed <" + open.back() + ">";
}

// The values of the polyline's points attribute.
std::vector<std::pair<double, double>> points(const std::string& svg) {
    size_t at = svg.find("points=\"") + 8;
    std::string list = svg.substr(at, svg.find('"', at) - at);
    std::vector<std::pair<double, double>> out;
    for (size_t pos = 0; pos < list.size();) {
        size_t comma = list.find(',', pos), blank = list.find(' ', comma);
        out.emplace_back(std::stod(list.substr(pos, comma - pos)),
                         std::stod(list.substr(comma + 1, blank - comma - 1)));
        pos = blank == std::string::npos ? list.size() : blank + 1;
    }
    return out;
}

}  // namespace

TEST(CtlCsv, OneRowPerReadingAtTheNodesFrequencies) {
    EXPECT_EQ(csv(example()),
              "frequency_hz,level_dbm\n"
              "100000000,-86.7\n"
              "125000000,-inf\n"
              "150000000,-78.6\n"
              "175000000,-126.7\n");
}

TEST(CtlSvg, IsWellFormedWithLabelledAxesAndTicks) {
    std::string s = svg(example());
    EXPECT_EQ(xml_problem(s), "") << s;
    EXPECT_EQ(s.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\"", 0), 0u);
    EXPECT_NE(s.find(">Periodogram from 9884e3f6643f at 2017-07-03T09-05-07</text>"), std::string::npos);
    EXPECT_NE(s.find(">100 MHz to 200 MHz, 4 readings, step 25000000 Hz, 1 zero readings drawn at the floor</text>"),
              std::string::npos);
    EXPECT_NE(s.find(">Frequency (MHz)</text>"), std::string::npos);
    EXPECT_NE(s.find(">Level (dBm)</text>"), std::string::npos);
    for (const char* tick : {">100</text>", ">150</text>", ">200</text>", ">-80</text>", ">-130</text>"})
        EXPECT_NE(s.find(tick), std::string::npos) << tick;
    EXPECT_EQ(s.find("nan"), std::string::npos);
}

TEST(CtlSvg, TracePlotsEveryReadingWithZerosOnTheFloor) {
    auto pts = points(svg(example()));
    ASSERT_EQ(pts.size(), 4u);
    EXPECT_LT(pts[0].first, pts[1].first);
    EXPECT_LT(pts[2].second, pts[0].second);  // -78.6 above -86.7
    double floor = pts[1].second;             // the zero reading
    for (auto [x, y] : pts) EXPECT_LE(y, floor);
    EXPECT_GT(floor, pts[3].second - 1e-9);   // not above the weakest level
}

TEST(CtlSvg, DegenerateSweepsStayDrawable) {
    struct Case { long fmin, fmax, count; const char* data; };
    for (Case c : {Case{150000000, 150000000, 1, "-80.0"}, Case{1, 2, 1, "-inf"},
                   Case{100000000, 100000003, 4, "-80.0, -80.0, -80.0, -80.0"}}) {
        std::string s = svg(parsed("t", c.fmin, c.fmax, c.count, c.data));
        EXPECT_EQ(xml_problem(s), "") << c.data;
        EXPECT_EQ(s.find("nan"), std::string::npos) << s;
        EXPECT_EQ(s.find("inf"), std::string::npos) << s;
        EXPECT_EQ(points(s).size(), size_t(c.count));
    }
}

TEST(CtlSvg, EscapesTextFromTheDocument) {
    std::string s = svg(parsed("<b>&\\\"now\\\"", 100000000, 200000000, 1, "-80.0"));
    EXPECT_EQ(xml_problem(s), "") << s;
    EXPECT_NE(s.find("at &lt;b&gt;&amp;&quot;now&quot;</text>"), std::string::npos);
}

TEST(CtlSummary, SpanCountAndStrongestReading) {
    EXPECT_EQ(summary(example()),
              "periodogram from 9884e3f6643f at 2017-07-03T09-05-07\n"
              "span: 100000000 Hz to 200000000 Hz, 4 readings, step 25000000 Hz\n"
              "strongest: -78.6 dBm at 150000000 Hz\n");
    EXPECT_EQ(summary(parsed("t", 100000000, 200000000, 2, "-inf, -inf")),
              "periodogram from 9884e3f6643f at t\n"
              "span: 100000000 Hz to 200000000 Hz, 2 readings, step 50000000 Hz\n"
              "strongest: none, every reading is zero\n");
}

TEST(CtlWatchLines, OneLinePerDocument) {
    EXPECT_EQ(periodogram_line("9884e3f6643f", example()),
              "periodogram 9884e3f6643f 2017-07-03T09-05-07 100000000-200000000 Hz, 4 readings, "
              "strongest -78.6 dBm at 150000000 Hz");
    std::string error;
    auto a = parse_announce(node_documents::kAnnounce, &error);
    ASSERT_TRUE(a) << error;
    EXPECT_EQ(announce_line("9884e3f6643f", *a),
              "announce 9884e3f6643f PipitCrew ip 10.13.75.97 at 60.391263000000000,5.322054000000000");
}
