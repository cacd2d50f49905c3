// How an application cycle ends and the next one begins, as the back end
// lives through it: another client taking the node's id, a broker that goes
// and comes back, a restart asked for in the middle of a sweep, buttons
// pressed while the node was not listening to them.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/suite.h"
#include "tests/support/fake_broker.h"
#include "tests/support/node_texts.h"

namespace {

using namespace suite;

class CycleStory : public NodeStory {};

// The node's broker answers its pings but has lost the acknowledgement of
// every QoS 2 publish, as a broker dropping packets to a flooded client does.
class LostAcknowledgementStory : public NodeStory {
protected:
    e2e::FakeBroker dark{{.pubrecAfter = -1}};
    std::string route() const override { return dark.address(); }
};

const std::string JOB =
    R"({"command": "scan", "nsamples": 400, "fmin": 300000000, "fmax": 399999999, "gain": 1})";

// Waits until the trace file holds `n` button presses.
bool presses_traced(const std::string& path, size_t n) {
    return e2e::poll_until([&] { return e2e::occurrences(e2e::read_file(path), R"("ev":"button")") >= n; }, WAIT);
}

// A timed announce switches LED D6 before it is queued; the join switched
// D5 last before the cycle's queue opened.
bool timed_announce_traced(const std::string& trace) {
    const size_t joined = trace.rfind(R"("ev":"gpio","index":4,)");
    return joined != std::string::npos && trace.find(R"("ev":"gpio","index":3,)", joined) != std::string::npos;
}

}  // namespace

TEST_F(CycleStory, AnotherClientTakingItsIdEndsTheCycleAndTheNextOneServes) {
    start();
    ASSERT_TRUE(serving());
    {
        // It leaves at once: kept, it would take the id back from the new cycle.
        e2e::Peer impostor(broker.port(), node_texts::CLIENT_ID);
        ASSERT_TRUE(impostor.connected());
        ASSERT_TRUE(shows("BRIDGE DISCONNECTION\n\r"));
    }
    ASSERT_TRUE(shows("\n\r Client Stop completed\r\n"));
    ASSERT_TRUE(shows(reopen(1)));
    ASSERT_TRUE(serving());
    // The callback ends the cycle before it prints, and the publisher
    // prints while the main thread stops: these lines come in any order.
    std::vector<std::string> lines = {STOPPING, "BRIDGE DISCONNECTION\n\r", CLIENT_DISCONNECTED};
    for (const char* topic : {ALL_TOPIC, OWN_TOPIC.c_str(), "skarvel/management", "skarvel/placeholder"})
        lines.push_back("Unsubscribed from the topic " + std::string(topic) + "\r\n");
    for (const std::string& line : lines) EXPECT_EQ(node->console().count(line), 1u) << line;
    EXPECT_NE(broker.log().find("Client " + node_texts::CLIENT_ID + " already connected, closing old connection."),
              std::string::npos);

    e2e::ProgramResult scan = ctl({"scan", "--fmin", "430000000", "--fmax", "440000000", "--nsamples", "44"});
    EXPECT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(scan.out.rfind("periodogram from " + node_texts::MAC + " at ", 0), 0u) << scan.out;
}

// A failed connect leaves the node serving without a broker: it does not
// come back by itself when the broker does, only when SW3 is pressed.
TEST_F(CycleStory, AfterAFailedConnectOnlySw3BringsTheNodeBackToTheBroker) {
    start();
    ASSERT_TRUE(serving());
    broker.stop();
    ASSERT_TRUE(shows("BRIDGE DISCONNECTION\n\r"));
    ASSERT_TRUE(shows(reopen(1)));
    ASSERT_TRUE(shows("Connection to broker failed\n\r"));
    ASSERT_TRUE(shows(SERVING));

    broker.start();
    ASSERT_TRUE(broker.running());
    const size_t restarted = broker.log().rfind(" running\n");
    node->console().skip();
    // Two announce periods with the broker back: each announce fails.
    ASSERT_TRUE(shows(announce_published(-1)));
    ASSERT_TRUE(shows(announce_published(-1)));
    EXPECT_EQ(broker.log().find(" as " + node_texts::CLIENT_ID + " ", restarted), std::string::npos) << "no connect attempt";

    node->press_sw3();
    ASSERT_TRUE(shows(STOPPING));
    ASSERT_TRUE(shows(reopen(2)));
    ASSERT_TRUE(serving());
    e2e::Peer after(broker.port());
    ASSERT_TRUE(after.subscribe(ANNOUNCE_TOPIC));
    node->press_sw2();
    EXPECT_TRUE(after.next(ANNOUNCE_TOPIC, WAIT).has_value());
}

// SW3 only ends the cycle between jobs: the sweep under way finishes and
// its document reaches the broker before the node disconnects.
TEST_F(CycleStory, Sw3DuringASweepLetsTheJobPublishBeforeTheCycleEnds) {
    // The board's timing makes the sweep last a while.
    start({"--hw-timing"});
    ASSERT_TRUE(serving());
    ASSERT_TRUE(backEnd.publish(OWN_TOPIC, JOB));
    ASSERT_TRUE(shows("About to scan..\n\n\r"));
    node->press_sw3();
    ASSERT_TRUE(shows("Published data to queue\n\r"));
    ASSERT_TRUE(shows(STOPPING));
    ASSERT_TRUE(shows(reopen(1)));
    auto document = backEnd.next(DATA_TOPIC, WAIT);
    ASSERT_TRUE(document.has_value()) << broker.log();
    EXPECT_NE(document->payload.find("\"xcount\": 100, "), std::string::npos) << document->payload;

    // The QoS 2 exchange of the document ends before the node leaves.
    const std::string log = broker.log();
    const std::string lead = "Received PUBLISH from " + node_texts::CLIENT_ID + " (d0, q2, r1, m";
    const size_t published = log.rfind(lead, log.find("'" + std::string(DATA_TOPIC) + "'"));
    ASSERT_NE(published, std::string::npos) << log;
    const size_t mid = published + lead.size();
    const std::string pubcomp = "Sending PUBCOMP to " + node_texts::CLIENT_ID + " (m" + log.substr(mid, log.find(',', mid) - mid) + ")";
    EXPECT_LT(log.find(pubcomp, published), log.find("Client " + node_texts::CLIENT_ID + " disconnected.")) << log;
    ASSERT_TRUE(serving());
}

// Presses made at the operator's prompt, before the first cycle has enabled
// the buttons and after a cycle has disabled them, are dropped when the next
// cycle enables them: it is not restarted, and its first announce is a
// timed one.
TEST_F(CycleStory, PressesWhileTheButtonsAreDisabledAreDropped) {
    e2e::TempDir dir;
    const std::string trace = dir / "trace.jsonl";
    start({"--no-ap", "--ap", "Cafe", "--trace", trace}, e2e::Input::terminal);
    size_t presses = 0;
    for (int cycle = 0; cycle < 2; cycle++) {
        SCOPED_TRACE(cycle);
        ASSERT_TRUE(shows("Device could not connect to LabAP\n\r" + PROMPT));
        node->press_sw2();
        node->press_sw3();
        presses += 2;
        ASSERT_TRUE(presses_traced(trace, presses));
        node->send("Cafe\r");
        ASSERT_TRUE(shows("Client subscribed on skarvel/placeholder\n\r,"));
        ASSERT_TRUE(shows(announce_published(0)));
        EXPECT_TRUE(timed_announce_traced(e2e::read_file(trace))) << "an announce came before the timed one";
        ASSERT_TRUE(shows(announce_published(0)));
        ASSERT_TRUE(shows(announce_published(0)));
        EXPECT_EQ(node->console().count(STOPPING), (size_t)cycle);
        if (cycle == 0) {
            node->press_sw3();
            presses++;
            ASSERT_TRUE(shows(reopen(1)));
        }
    }
    EXPECT_EQ(node->console().count(reopen(2)), 0u);
}

// The announce's publish waits for a PUBREC that never comes, while pings
// keep the link alive: two keep-alive periods later the node gives the
// connection up, the cycle ends and the next one connects again.
TEST_F(LostAcknowledgementStory, ALostAcknowledgementEndsTheCycleAndTheNextReconnects) {
    using e2e::FakeBroker;
    start();
    ASSERT_TRUE(serving());
    ASSERT_TRUE(dark.wait_packets(FakeBroker::PUBLISH, 1, WAIT));
    ASSERT_TRUE(shows(reopen(1)));
    ASSERT_TRUE(serving());
    ASSERT_TRUE(dark.wait_packets(FakeBroker::CONNECT, 2, WAIT));
    // The callback and the failed publish print from two threads; the
    // announces queued meanwhile fail too.
    const std::string first = node->output().substr(0, node->output().find(reopen(1)));
    EXPECT_EQ(e2e::occurrences(first, "BRIDGE DISCONNECTION\n\r"), 1u);
    EXPECT_GE(e2e::occurrences(first, announce_published(-1)), 1u);
    EXPECT_EQ(e2e::occurrences(first, announce_published(0)), 0u);
    const std::vector<FakeBroker::Packet> publishes = dark.packets(FakeBroker::PUBLISH);
    EXPECT_EQ(publishes.front().connection, 1);
    EXPECT_TRUE(dark.packets(FakeBroker::DISCONNECT).empty()) << "dropped as a lost link";
}
