// The panel as a script's control port: the board's readings as JSON, and
// the node's surroundings changed from outside, the access point and the
// broker's link, with what the node prints about them.
#include <gtest/gtest.h>

#include <string>

#include "panel_http.h"
#include "panel_story.h"
#include "tests/support/poll.h"
#include "tests/support/json_reader.h"
#include "tests/support/node_texts.h"

namespace {

using namespace panel_http;
using panel_story::PanelStory;
using suite::WAIT;

class ControlPort : public PanelStory {
protected:
    std::string own() const { return "127.0.0.1:" + std::to_string(port()); }
    skarvelctl::json::Value get(const std::string& path) {
        std::string answer = answer_of(port(), request("GET " + path, own()));
        EXPECT_EQ(status_in(answer), 200) << answer;
        EXPECT_NE(answer.find("\r\nContent-Type: application/json\r\n"), std::string::npos) << answer;
        return e2e::parse_json(body_of(answer));
    }
    int post(const std::string& path) { return status_of(port(), request("POST " + path, own())); }
    std::string link() { return body_of(answer_of(port(), request("GET /link", own()))); }
};

// Readings carry the kernel time; the LEDs as the trace last saw them, the
// heap within the board's.
TEST_F(ControlPort, ReadsTheLedsAndTheHeap) {
    start_panel();
    ASSERT_TRUE(serving());
    skarvelctl::json::Value leds = get("/leds"), heap = get("/heap");
    EXPECT_GT(leds.member("t")->number, 0);
    const std::vector<panel_story::Level> levels = traced_levels();
    for (auto [name, index] : {std::pair{"D7", 2}, std::pair{"D6", 3}, std::pair{"D5", 4}}) {
        int last = 0;
        for (const panel_story::Level& l : levels)
            if (l.index == index) last = l.level;
        ASSERT_TRUE(leds.member(name)) << name;
        EXPECT_EQ(leds.member(name)->number, last) << name;
    }
    EXPECT_GT(heap.member("t")->number, 0);
    EXPECT_GT(heap.member("used")->number, 0);
    EXPECT_LE(heap.member("used")->number, heap.member("high")->number);
    EXPECT_LE(heap.member("high")->number, heap.member("size")->number);
    EXPECT_EQ(heap.member("size")->number, 32768);
}

// A cut broker link is a partition: the node hears nothing and is not told,
// its keep-alive gives the connection up and the cycle ends; the broker
// gets nothing from it meanwhile, not even the next cycle's connection,
// which goes through once healed.
TEST_F(ControlPort, CutBrokerLinkEndsTheCycleAndHealsForTheNext) {
    start_panel();
    ASSERT_TRUE(serving());
    ASSERT_EQ(post("/broker/cut"), 204);
    const size_t cutAt = broker.log().size();
    EXPECT_NE(link().find(",\"ap\":\"on\",\"broker\":\"cut\","), std::string::npos) << link();
    ASSERT_TRUE(shows("BRIDGE DISCONNECTION\n\r"));
    ASSERT_TRUE(shows(suite::reopen(1)));
    // The next cycle's connection waits in the partition too.
    ASSERT_TRUE(shows("Device has connected to LabAP\n\r"));
    EXPECT_EQ(broker.log().substr(cutAt).find(node_texts::CLIENT_ID), std::string::npos) << broker.log().substr(cutAt);

    ASSERT_EQ(post("/broker/heal"), 204);
    EXPECT_NE(link().find("\"broker\":\"healed\""), std::string::npos) << link();
    ASSERT_TRUE(serving());
    EXPECT_TRUE(e2e::poll_until([&] { return link().find("\"connected\":true") != std::string::npos; }, WAIT));
}

// The access point taken off the air drops the node's link; the next
// cycle finds no network and asks its operator, as on the board.
TEST_F(ControlPort, AccessPointOffTheAirDropsTheLinkAndTheNodeAsks) {
    start_panel();
    ASSERT_TRUE(serving());
    ASSERT_EQ(post("/ap/off"), 204);
    EXPECT_NE(link().find("\"ap\":\"off\""), std::string::npos) << link();
    ASSERT_TRUE(shows("BRIDGE DISCONNECTION\n\r"));
    ASSERT_TRUE(shows(suite::PROMPT));
    ASSERT_EQ(post("/ap/on"), 204);
    EXPECT_NE(link().find("\"ap\":\"on\""), std::string::npos) << link();
}

}  // namespace
