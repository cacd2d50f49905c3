/*
 * Checks the two layers that read what a node sends: the JSON parser and quoter, and on top of
 * them parse_periodogram and parse_announce, which turn a document into typed fields. Each parser
 * returns something that tests false on failure and puts the reason in the caller's error string.
 * The tests hold those reasons word for word, offsets included, so they pin down which check comes
 * first as well as what is refused. Valid documents come from node_documents and are broken one
 * edit at a time.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "document.h"
#include "json.h"
#include "tests/support/node_documents.h"
#include "tests/support/node_texts.h"

using namespace skarvelctl;

namespace {

// `count` goes into metadata.xcount as given and is not derived from `data`, so the caller has to
// keep the two in step.
std::string doc(const std::string& data, long count) {
    return node_documents::periodogram("2017-07-03T09-05-07", 100000000, 200000000, count, data);
}

// A node document with `from` replaced by `to`.
std::string edited(const std::string& from, const std::string& to) {
    std::string d = doc("-86.7, -78.6", 2);
    // Only the first occurrence is replaced. The check below catches an edit that no longer
    // matches the document, which would otherwise test nothing.
    size_t at = d.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return d.replace(at, from.size(), to);
}

}  // namespace

TEST(CtlPeriodogram, ReadsTheNodesDocument) {
    std::string error;
    auto p = parse_periodogram(doc("-126.7, -86.7, -78.6, -86.7", 4), &error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->timestamp, "2017-07-03T09-05-07");
    EXPECT_EQ(p->mac_address, node_texts::MAC);
    EXPECT_EQ(p->fmin, 100000000);
    EXPECT_EQ(p->fmax, 200000000);
    EXPECT_EQ(p->levels, (std::vector<double>{-126.7, -86.7, -78.6, -86.7}));
    // strongest gives an index into levels, not a level: -78.6 is reading 2.
    EXPECT_EQ(p->strongest(), 2u);
}

TEST(CtlPeriodogram, ReadingsSitWhereTheNodeStepped) {
    // 1024 readings over 100..200 MHz: the node steps by 97656 Hz.
    std::string data = "-90.0";
    // The string starts with one reading, so the loop adds 1023 to reach 1024.
    for (int i = 1; i < 1024; ++i) data += ", -90.0";
    std::string error;
    auto p = parse_periodogram(doc(data, 1024), &error);
    ASSERT_TRUE(p) << error;
    EXPECT_EQ(p->step(), 97656);
    EXPECT_EQ(p->frequency(0), 100000000);
    EXPECT_EQ(p->frequency(1), 100097656);
    // The step is rounded down and the error adds up: 100000000 + 1023 * 97656 = 199902088, a
    // little below the 199902343 of an exact division.
    EXPECT_EQ(p->frequency(1023), 199902088);
    // A span that is a multiple of the count: exact steps.
    p = parse_periodogram(node_documents::periodogram("t", 1000, 1999, 4, "1, 2, 3, 4"), &error);
    ASSERT_TRUE(p) << error;
    // Both ends belong to the span: 1000 to 1999 is 1000 Hz, and 1000 / 4 = 250. Taking fmax -
    // fmin = 999 would give 249.
    EXPECT_EQ(p->step(), 250);
    EXPECT_EQ(p->frequency(3), 1750);
}

TEST(CtlPeriodogram, ZeroReadingsAreMinusInfinity) {
    std::string error;
    auto p = parse_periodogram(doc("-inf, -86.7, -INF, -infinity, -126.7", 5), &error);
    ASSERT_TRUE(p) << error;
    ASSERT_EQ(p->levels.size(), 5u);
    // isinf holds for both signs, so the sign is checked too.
    for (size_t i : {0u, 2u, 3u}) EXPECT_TRUE(std::isinf(p->levels[i]) && p->levels[i] < 0) << i;
    // Infinite readings are passed over, and -86.7 beats -126.7.
    EXPECT_EQ(p->strongest(), 1u);
    EXPECT_EQ(number_text(p->levels[0]), "-inf");

    p = parse_periodogram(doc("-inf, -inf", 2), &error);
    ASSERT_TRUE(p) << error;
    // With nothing but minus infinity there is no strongest reading, so callers must test the
    // result before using it as an index.
    EXPECT_FALSE(p->strongest());
}

TEST(CtlPeriodogram, RejectsBadDocumentsSayingWhy) {
    struct Case { std::string text, error; };
    // Offsets count bytes from 0, and input that stops early is reported at its length, 12 for the
    // second text. A number such as 1.5e8 is refused for its form, although its value is whole.
    // Readings are checked one by one before they are counted: the trailing comma is reported as
    // an empty reading 2, not as a count of 3. An empty data string holds no readings instead of
    // one empty one. Of the infinities only the negative one is a level.
    Case cases[] = {
        {"", "not JSON: syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal "
             "at offset 0"},
        {"{\"data\": \"1\"", "not JSON: syntax error while parsing object - unexpected end of input; expected '}' at "
                             "offset 12"},
        {"[1, 2]", "not a JSON object"},
        {doc("-86.7, -78.6", 2) + " x", "not JSON: syntax error while parsing value - invalid literal; expected end of input at offset " +
                                           std::to_string(doc("-86.7, -78.6", 2).size() + 1)},
        {edited("\"metadata\"", "\"meta\""), "no \"metadata\" object"},
        {edited("\"periodogram\"", "\"spectrum\""), "metadata.data_type is not \"periodogram\""},
        {edited("{\"fmin\":100000000", "{\"fmin\":1.5e8"), "metadata.fmin is not a whole number"},
        {edited("\"fmax\": 200000000,", "\"fmax\": \"200000000\","),
         "metadata.fmax is not a whole number"},
        {edited("\"xcount\": 2", "\"xcount\": 3"), "data holds 2 readings, metadata.xcount says 3"},
        {edited("\"xcount\": 2", "\"xcount\": 0"), "data holds 2 readings, metadata.xcount says 0"},
        {edited("\"timestamp\"", "\"time\""), "no \"timestamp\" string"},
        {edited("\"mac_address\"", "\"mac\""), "no \"mac_address\" string"},
        {edited("\"data\": \"-86.7, -78.6\"", "\"data\": [-86.7, -78.6]"), "no \"data\" string"},
        {edited("-86.7, -78.6", "-86.7, abc"), "reading 1 is not a level: \" abc\""},
        {edited("-86.7, -78.6", "-86.7, -78.6,"), "reading 2 is not a level: \"\""},
        {edited("-86.7, -78.6", "-86.7 -78.6"), "reading 0 is not a level: \"-86.7 -78.6\""},
        {edited("-86.7, -78.6", "nan, -78.6"), "reading 0 is not a level: \"nan\""},
        {edited("-86.7, -78.6", "-86.7, inf"), "reading 1 is not a level: \" inf\""},
        {edited("-86.7, -78.6", ""), "data holds 0 readings, metadata.xcount says 2"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(parse_periodogram(c.text, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(CtlAnnounce, ReadsTheNodesAnnounce) {
    std::string error;
    auto a = parse_announce(node_documents::kAnnounce, &error);
    ASSERT_TRUE(a) << error;
    EXPECT_EQ(a->mac_address, node_texts::MAC);
    EXPECT_EQ(a->short_name, "PipitCrew");
    EXPECT_EQ(a->ip_addr, "10.13.75.97");
    // Coordinates stay text, which keeps the trailing zeros that a conversion to double and back
    // would lose.
    EXPECT_EQ(a->latitude, "60.391263000000000");
    EXPECT_EQ(a->longitude, "5.322054000000000");
    // A wrong message name and a missing payload are refused with the same reason.
    for (const char* bad : {"{\"message\": \"HELLO\", \"payload\": {}}", "{\"message\": \"ANNOUNCE\"}"}) {
        EXPECT_FALSE(parse_announce(bad, &error));
        EXPECT_EQ(error, "not an ANNOUNCE message");
    }
}

TEST(CtlJson, ReadsWhatPeersMaySend) {
    std::string error;
    auto v = json::parse(" {\"a\": [true, false, null, -0.5e+2], \"s\": \"\\u00e9\\ud83d\\ude00\\\"\\n\", "
                         "\"a\": 1} ", &error);
    ASSERT_TRUE(v) << error;
    // The key "a" comes twice; asking for an array finds the first, although the number comes
    // later.
    const json::Value* a = v->member("a", json::Value::Kind::array);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->items.size(), 4u);
    EXPECT_TRUE(a->items[0].flag);
    EXPECT_EQ(a->items[2].kind, json::Value::Kind::null);
    EXPECT_EQ(a->items[3].number, -50);
    EXPECT_EQ(a->items[3].text, "-0.5e+2");
    EXPECT_EQ(v->member("s")->text, "\xc3\xa9\xf0\x9f\x98\x80\"\n");
    // A member of another kind counts as not found, so a caller need not check the kind again.
    EXPECT_FALSE(v->member("s", json::Value::Kind::number));
}

TEST(CtlJson, NumbersKeepTheirDocumentText) {
    struct Case { std::string text; double number; };
    // The large integers have more digits than a double can hold, so `number` is the nearest
    // double and only `text` still has every digit.
    const Case cases[] = {
        {"60.391263000000000", 60.391263},
        {"-120.7", -120.7},
        {"-0.0", -0.0},
        {"1E+2", 100},
        {"0", 0},
        {"18446744073709551615", 18446744073709551615.0},
        {"-9223372036854775808", -9223372036854775808.0},
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
    };
    for (const Case& c : cases) {
        std::string error;
        auto v = json::parse("[" + c.text + "]", &error);
        ASSERT_TRUE(v) << error;
        EXPECT_EQ(v->items.at(0).kind, json::Value::Kind::number) << c.text;
        EXPECT_EQ(v->items.at(0).text, c.text);
        EXPECT_EQ(v->items.at(0).number, c.number) << c.text;
    }
}

TEST(CtlJson, RejectsMalformedTexts) {
    struct Case { std::string text, error; };
    // The offset is that of the byte where reading had to stop. In {"a": 01} the 0 at offset 6 is
    // a complete number, so the 1 at offset 7 is the surprise; in 1e999 it is the last digit, at
    // offset 10.
    Case cases[] = {
        {"{\"a\": 01}", "syntax error while parsing object - unexpected number literal; expected '}' at offset 7"},
        {"{\"a\": 1.}", "syntax error while parsing value - invalid number; expected digit after '.' at offset 8"},
        {"{\"a\": tru}", "syntax error while parsing value - invalid literal at offset 9"},
        {"{\"a\": \"x\ty\"}",
         "syntax error while parsing value - invalid string: control character U+0009 (HT) must be escaped to "
         "\\u0009 or \\t at offset 8"},
        {"{\"a\": \"\\ud800\"}",
         "syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by "
         "U+DC00..U+DFFF at offset 13"},
        {"{\"a\": \"\\q\"}", "syntax error while parsing value - invalid string: forbidden character after backslash at offset 8"},
        {"{a: 1}", "syntax error while parsing object key - invalid literal; expected string literal at offset 1"},
        {"{\"a\" 1}", "syntax error while parsing object separator - unexpected number literal; expected ':' at offset 5"},
        // What the peer wrote stays out of the reason: here a byte that is not UTF-8.
        {"{\"name\": \"Pipit\xff\x1b[2J\"}", "syntax error while parsing value - invalid string: ill-formed UTF-8 byte at offset 15"},
        {"{\"a\": 1e999}", "number overflow parsing '1e999' at offset 10"},
        {std::string(65, '[') + std::string(65, ']'), "nesting deeper than 64"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(json::parse(c.text, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    std::string error;
    // The depth limit is inclusive: 64 open brackets pass, and the 65 in the table above do not.
    EXPECT_TRUE(json::parse(std::string(64, '[') + std::string(64, ']'), &error)) << error;
}

TEST(CtlJsonText, QuotedStaysOnOneLineAndReadsBack) {
    struct Case { std::string text, quoted; };
    const Case cases[] = {
        {"PipitCrew", "\"PipitCrew\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nend\r\t\x1b[2J\x7f", "\"line\\u000aend\\u000d\\u0009\\u001b[2J\\u007f\""},
        {"Bergen \xc3\xb8st", "\"Bergen \xc3\xb8st\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(skarvelctl::json::quoted(c.text), c.quoted);
        std::string error;
        // Reading the quoted form back must give the first text again, which shows that the
        // escaping loses nothing.
        auto back = skarvelctl::json::parse(c.quoted, &error);
        ASSERT_TRUE(back) << error;
        EXPECT_EQ(back->text, c.text);
    }
}
