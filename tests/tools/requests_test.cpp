/*
 * Checks the request texts, clock values and topics meant for a node, partly by reading them back
 * the way the node would. Two small readers in the anonymous namespace mimic that reading: one
 * picks a number out of a scan job, the other cuts a clock value into fields. The request tests
 * pin the exact text and then pass it to a reader, so a change of spacing or key order fails even
 * where the JSON would stay valid.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "requests.h"
#include "tests/support/node_texts.h"

using namespace skarvelctl;

namespace {

// The node's reading of a scan job: the key's first occurrence, the value
// from `offset` characters after its first letter up to the next comma.
long node_reads(const std::string& payload, const char* key, size_t offset) {
    size_t at = payload.find(key);
    if (at == std::string::npos) return -1;
    // The comma is looked for from the value on, so a value that closes the object gives -2;
    // "gain" behind fmax is what gives fmax its comma. Both error results are negative, unlike the
    // expected values.
    size_t comma = payload.find(',', at + offset);
    if (comma == std::string::npos) return -2;
    // The offset counts the key's letters, its closing quote and the colon: 8 + 2 = 10 for
    // nsamples, 4 + 2 = 6 for fmin. The text cut out therefore starts with a blank, which atol
    // skips.
    return std::atol(payload.substr(at + offset, comma - at - offset).c_str());
}

// The node's split of a clock value: eight fields, each up to its own end
// character, starting nine characters after "\"time\"".
std::vector<std::string> node_splits(const std::string& payload) {
    // The opening quote in the search keeps it from matching inside "set_time".
    size_t at = payload.find("\"time\"");
    if (at == std::string::npos) return {};
    std::vector<std::string> fields;
    // Six characters for the quoted key and three for the colon, the blank and the opening quote.
    size_t pos = at + 9;
    for (char end : {' ', ' ', ' ', ':', ':', ' ', ' ', '"'}) {
        size_t stop = payload.find(end, pos);
        if (stop == std::string::npos) return {};
        fields.push_back(payload.substr(pos, stop - pos));
        pos = stop + 1;
    }
    return fields;
}

}  // namespace

TEST(CtlScanRequest, ExactTextEveryValueFollowedByAComma) {
    EXPECT_EQ(scan_request(100000000, 200000000, 4096),
              "{\"command\": \"scan\", \"nsamples\": 4096, \"fmin\": 100000000, \"fmax\": 200000000, "
              "\"gain\": 1}");
    struct Case { int32_t fmin, fmax, nsamples; };
    // 2147483647 is the largest int32_t, and 4103, no multiple of 4, must come through unrounded.
    for (Case c : {Case{100000000, 200000000, 4096}, Case{1, 2147483647, 4},
                   Case{88000000, 108000000, 4103}}) {
        std::string p = scan_request(c.fmin, c.fmax, c.nsamples);
        EXPECT_NE(p.find("scan"), std::string::npos);
        EXPECT_EQ(node_reads(p, "nsamples", 10), c.nsamples) << p;
        EXPECT_EQ(node_reads(p, "fmin", 6), c.fmin) << p;
        EXPECT_EQ(node_reads(p, "fmax", 6), c.fmax) << p;
    }
}

TEST(CtlSetTimeRequest, ExactTextAndTheNodesSplit) {
    std::string p = set_time_request("Monday July 03 09:05:07 UTC 2017");
    EXPECT_EQ(p, "{\"command\": \"set_time\", \"time\": \"Monday July 03 09:05:07 UTC 2017\"}");
    EXPECT_NE(p.find("set_time"), std::string::npos);
    EXPECT_EQ(node_splits(p), (std::vector<std::string>{"Monday", "July", "03", "09", "05", "07",
                                                        "UTC", "2017"}));
}

TEST(CtlTimeText, FormsTheNodesClockValue) {
    std::tm t = {};
    // std::tm counts years from 1900 and months from 0, so 117 and 6 mean July 2017; tm_wday 1 is
    // Monday.
    t.tm_year = 117, t.tm_mon = 6, t.tm_mday = 3, t.tm_hour = 9, t.tm_min = 5, t.tm_sec = 7;
    t.tm_wday = 1;
    EXPECT_EQ(time_text(t), "Monday July 03 09:05:07 UTC 2017");
    t = {};
    t.tm_year = 124, t.tm_mon = 11, t.tm_mday = 31, t.tm_hour = 23, t.tm_min = 59, t.tm_sec = 59;
    t.tm_wday = 2;
    EXPECT_EQ(time_text(t), "Tuesday December 31 23:59:59 UTC 2024");
    EXPECT_TRUE(valid_time_text(time_text(t)));
}

TEST(CtlTimeText, AcceptsOnlyWhatTheNodeParsesWhole) {
    struct Case { const char* text; bool valid; };
    // The accepted rows show the leeway: a one-digit day and hour, second 60, and zones other than
    // UTC.
    for (Case c : {Case{"Monday July 03 09:05:07 UTC 2017", true},
                   Case{"Sunday February 9 1:05:07 CEST 2031", true},
                   Case{"Friday March 31 23:59:60 GMT+1 1999", true},
                   Case{"Monday Jul 03 09:05:07 UTC 2017", false},      // abbreviated month
                   Case{"Monday july 03 09:05:07 UTC 2017", false},     // capitalisation
                   Case{"Monday July  03 09:05:07 UTC 2017", false},    // doubled blank
                   Case{"Monday July 03 09:05 UTC 2017", false},        // no seconds
                   Case{"Monday July 03 24:05:07 UTC 2017", false},     // hour out of range
                   Case{"Monday July 32 09:05:07 UTC 2017", false},     // day out of range
                   Case{"Monday July 03 09:05:07 UTC 20170", false},    // stamp would overflow
                   Case{"Monday July 03 09:05:07 UTC 2017 ", false},    // trailing blank
                   Case{"Monday July 03 09:05:07 U\"C 2017", false},    // would end the value
                   Case{"", false}})
        EXPECT_EQ(valid_time_text(c.text), c.valid) << c.text;
}

TEST(CtlTopics, CarryTheNodesMacBehindThePrefix) {
    struct Case { std::string prefix; };
    for (const Case& c : {Case{""}, Case{"site1/"}}) {
        Topics t{c.prefix};
        const std::string p = c.prefix + "skarvel/clients/";
        EXPECT_EQ(t.command(node_texts::MAC), p + "command/" + node_texts::MAC);
        EXPECT_EQ(t.data(node_texts::OTHER_MAC), p + "data/" + node_texts::OTHER_MAC);
        EXPECT_EQ(t.command_to_all(), p + "command_to_all/");
        // The + is MQTT's wildcard for exactly one level, here the MAC.
        EXPECT_EQ(t.every_announce(), p + "announce/+");
        EXPECT_EQ(t.every_data(), p + "data/+");
        Topics::Origin a = t.origin(p + "announce/" + node_texts::OTHER_MAC), d = t.origin(p + "data/" + node_texts::MAC);
        EXPECT_EQ(a.mac, node_texts::OTHER_MAC);
        EXPECT_TRUE(a.announce);
        EXPECT_EQ(d.mac, node_texts::MAC);
        EXPECT_FALSE(d.announce);
    }
}
