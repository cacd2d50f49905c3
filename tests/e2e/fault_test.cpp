// Real network faults between the node and its broker, each side in a
// network namespace of the test's own, the faults silent drops: no reset
// ever tells either side. The sockets' own timers are at work (TCP, the
// keep-alive), so the node runs on real time. Each case prints what it
// measured, in seconds from the start of its fault.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "netns.h"
#include "tests/support/suite.h"

namespace {

using namespace suite;
using Clock = std::chrono::steady_clock;

// Longest real time one step may take: the keep-alive alone gives a silent
// link 37.5 s, a TCP connect in a partition retries for two minutes.
const double FAULT_WAIT = 150;
const char* const CONNECT_FAILED = "Connection to broker failed\n\r";
const char* const LOST = "BRIDGE DISCONNECTION\n\r";
const std::string JOB = R"({"command": "scan", "nsamples": 40, "fmin": 100000000, "fmax": 101000000})";

class FaultStory : public ::testing::Test {
protected:
    NetPair net;
    std::optional<e2e::Broker> broker;
    std::optional<e2e::Peer> backEnd;
    std::unique_ptr<e2e::NodeProcess> node;
    Clock::time_point origin;

    void SetUp() override {
        if (!net.failure().empty())
            GTEST_SKIP() << "cannot make network namespaces (needs root, iproute2 and nftables): " << net.failure();
        net.inside(NetPair::BROKER_SIDE, [this] {
            const std::string listener = "listener 1883 " + std::string(NetPair::BROKER_IP);
            broker.emplace(e2e::BrokerOptions{.logAll = true, .extraConfig = listener});
            backEnd.emplace(broker->port());
        });
        ASSERT_TRUE(broker && broker->running());
        ASSERT_TRUE(backEnd->connected());
        ASSERT_TRUE(backEnd->subscribe(DATA_TOPIC));
    }
    void TearDown() override {
        if (node) {
            EXPECT_EQ(node->errors().text(), "");
        }
    }

    void start() {
        const std::string route = std::string(NetPair::BROKER_IP) + ":1883";
        net.inside(NetPair::NODE_SIDE,
                   [&] { node = std::make_unique<e2e::NodeProcess>(e2e::NodeProcess::args_for(route, 1)); });
    }
    ::testing::AssertionResult shows(const std::string& text, double seconds = WAIT) {
        return seen(node->wait_for(text, seconds), text);
    }
    ::testing::AssertionResult serving() {
        return seen(node->wait_for_start_lines(SUBSCRIBED_LINES, FAULT_WAIT), SUBSCRIBED);
    }
    ::testing::AssertionResult seen(bool shown, const std::string& text) {
        ::testing::AssertionResult result = console_shows(shown, text, *node);
        if (!result) result << "\nthe broker's log ends with\n" << tail(broker->log());
        return result;
    }
    // The fault starts now.
    void begin() { origin = Clock::now(); }
    void until(double secondsSinceOrigin) {
        std::this_thread::sleep_until(origin + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(secondsSinceOrigin)));
    }
    // A figure for the record: printed and kept in the test's properties.
    void measured(const std::string& what, double s) {
        std::printf("[ measured ] %s: %.1f s\n", what.c_str(), s);
        RecordProperty(what, std::to_string(s));
    }
    // Seconds since the fault began.
    double mark(const std::string& what) {
        const double s = std::chrono::duration<double>(Clock::now() - origin).count();
        measured(what, s);
        return s;
    }
    // The partition heals `at` seconds after it began; the node then
    // connects, subscribes and announces by itself, no connect failing.
    void heal_at(double at) {
        until(at);
        ASSERT_TRUE(net.heal());
        const double healed = mark("healed");
        ASSERT_TRUE(serving());
        measured("subscribed, after the heal", mark("subscribed") - healed);
        ASSERT_TRUE(shows(announce_published(0)));
        EXPECT_EQ(node->console().count(CONNECT_FAILED), 0u);
    }
};

}  // namespace

// The partition is there before the node connects and heals while its TCP
// connect is still retrying, after more than a keep-alive period: the
// connect completes, the broker accepts, and the node serves by itself.
TEST_F(FaultStory, APartitionDuringTheConnectHealsAndTheNodeConnectsByItself) {
    ASSERT_TRUE(net.partition());
    begin();
    start();
    ASSERT_TRUE(shows("\n\rDevice has connected to LabAP\n\r"));
    mark("connect begins");
    ASSERT_NO_FATAL_FAILURE(heal_at(30));
}

// A partition of 80 s while the node idles: the keep-alive gives the silent
// link up, the cycle ends, and the next cycle's connect, started inside the
// partition, completes once it heals.
TEST_F(FaultStory, AnIdlePartitionEndsTheCycleAndTheNextConnectsOnceHealed) {
    start();
    ASSERT_TRUE(serving());
    // The broker has just answered: its silence starts with the partition.
    ASSERT_TRUE(shows(announce_published(0)));
    ASSERT_TRUE(net.partition());
    begin();
    ASSERT_TRUE(shows(LOST, FAULT_WAIT));
    mark("connection given up");
    ASSERT_TRUE(shows(reopen(1), FAULT_WAIT));
    mark("new cycle");
    ASSERT_NO_FATAL_FAILURE(heal_at(80));
    EXPECT_EQ(node->console().count(LOST), 1u);
}

// The broker's PUBREC for a scan document is held on the way to the node
// for 25 s (dropped until TCP's retransmission after the rule is gone)
// while the connection otherwise stands: the publish waits for it, succeeds
// and the document reaches the back end once.
TEST_F(FaultStory, ADocumentWhoseAcknowledgementIsHeldIsPublishedOnce) {
    start();
    ASSERT_TRUE(serving());
    // Right after an announce the next is 9.6 s away: only the document's
    // PUBREC meets the rule.
    ASSERT_TRUE(shows(announce_published(0)));
    ASSERT_TRUE(net.drop(NetPair::NODE_SIDE, std::string("ip saddr ") + NetPair::BROKER_IP + " @ih,0,16 0x5002"));
    ASSERT_TRUE(backEnd->publish(OWN_TOPIC, JOB, 1));
    ASSERT_TRUE(shows("Size of payload mqtt: "));
    begin();
    until(18);
    ASSERT_TRUE(net.clear(NetPair::NODE_SIDE));
    mark("PUBREC let through");
    ASSERT_TRUE(shows("return val: 0\n\r\n\r CC3200 Publishes the following payload \n\r", FAULT_WAIT));
    EXPECT_GE(mark("publish returned 0"), 18.0) << "the acknowledgement was not held";
    std::optional<e2e::PeerMessage> document = backEnd->next(DATA_TOPIC, WAIT);
    ASSERT_TRUE(document) << tail(broker->log());
    EXPECT_NE(document->payload.find("\"data_type\": \"periodogram\""), std::string::npos) << document->payload;
    EXPECT_FALSE(backEnd->next(DATA_TOPIC, 2.0)) << "a second copy of the document";
    EXPECT_EQ(node->console().count(LOST), 0u);
}
