// The node's uplink stalls in the middle of a QoS 2 publish: its publisher
// waits for the broker's answer while the broker's side still delivers, so
// the work queue fills up behind it.
#include <gtest/gtest.h>

#include <string>

#include "relay.h"
#include "tests/support/suite.h"

namespace {

using namespace suite;

class StallStory : public NodeStory {
protected:
    Relay relay{broker.port()};
    std::string route() const override { return relay.address(); }
    // Slow enough that no timed announce falls into a stall.
    double scale() const override { return 4; }
};

const int QUEUE_DEPTH = 8;
const int BURST = 12;

std::string config_request(int i) { return "send_config " + std::to_string(i); }

}  // namespace

// Eight requests wait in the queue and the broker callback drops the rest;
// SW3 then takes the place of the oldest one. Once the link flows again the
// publisher finishes its announce, serves the seven requests left and ends
// the cycle; the next cycle serves as before.
TEST_F(StallStory, AFullQueueDropsTheNewestMessagesAndSw3TakesTheOldestPlace) {
    start();
    ASSERT_TRUE(serving());
    // Right after a timed announce the next one is 9.6 kernel seconds away.
    ASSERT_TRUE(backEnd.next(ANNOUNCE_TOPIC, WAIT).has_value());
    relay.hold();
    node->press_sw2();
    ASSERT_TRUE(relay.wait_held(1, WAIT)) << "the announce publish";
    for (int i = 1; i <= BURST; i++) ASSERT_TRUE(backEnd.publish(OWN_TOPIC, config_request(i), 0));

    const std::string dropped = "Clogged queue! :(\n\r\n\n\rQueue is full\n\n\r";
    ASSERT_TRUE(shows("PAYLOAD: " + config_request(BURST) + "\n\rQOS: 0\n\r" + dropped));
    const std::string out = node->output();
    for (int i = 1; i <= BURST; i++) {
        SCOPED_TRACE(i);
        const std::string received = "PAYLOAD: " + config_request(i) + "\n\rQOS: 0\n\r";
        const size_t at = out.find(received);
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(out.compare(at + received.size(), dropped.size(), dropped) == 0, i > QUEUE_DEPTH);
    }
    node->press_sw3();
    ASSERT_TRUE(shows("Clogged queue! :(\n\r\n\n\rQueue is full, throw first msg and send the new one\n\n\r"));
    EXPECT_EQ(node->console().count("Config requested!"), 0u) << "the publisher still waits";

    relay.release();
    ASSERT_TRUE(shows(announce_published(0)));
    ASSERT_TRUE(shows(reopen(1)));
    EXPECT_EQ(node->console().count("Config requested!"), (size_t)QUEUE_DEPTH - 1);
    ASSERT_TRUE(serving());
    e2e::ProgramResult scan = ctl({"scan", "--fmin", "430000000", "--fmax", "440000000", "--nsamples", "44"});
    EXPECT_EQ(scan.status, 0) << scan.err;
}
