// The whole node against a real broker: the sweepnode program, a mosquitto
// broker on a free loopback port and a back-end peer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/node_texts.h"
#include "tests/support/node_documents.h"
#include "tests/support/e2e.h"
#include "tests/support/json_reader.h"
#include "settings.h"

namespace {

using e2e::Broker;
using e2e::NodeProcess;
using e2e::Peer;

using namespace node_texts;

// Real seconds for anything the node does at the time scale of the tests.
const double WAIT_S = 30;

// A node started against `broker`, once it has subscribed; null if it did not.
std::unique_ptr<NodeProcess> connected_node(const Broker& broker, double timeScale,
                                            const std::vector<std::string>& more = {}) {
    auto node = std::make_unique<NodeProcess>(NodeProcess::args_for(broker, timeScale, more));
    if (node->wait_for_start_lines(SUBSCRIBED_LINES, WAIT_S)) return node;
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and null returned. Callers must check the pointer with ASSERT_TRUE before they use
    // it.
    ADD_FAILURE() << "not connected: " << node->output();
    return nullptr;
}

// Kernel times of the trace events of one GPIO index.
std::vector<long> gpio_times(const std::string& trace, int index) {
    std::vector<long> times;
    std::istringstream lines(trace);
    // The comma at the end belongs to the tag: without it, index 3 would also match 30 or 31.
    const std::string tag = "\"ev\":\"gpio\",\"index\":" + std::to_string(index) + ",";
    for (std::string line; std::getline(lines, line);) {
        if (line.find(tag) == std::string::npos) continue;
        // The tag "t": is four characters long, so the number starts 4 past its position, and atol
        // stops at the first character that is not a digit.
        times.push_back(std::atol(line.c_str() + line.find("\"t\":") + 4));
    }
    return times;
}

TEST(NodeE2e, ConnectsAs31SubscribesAndAnnouncesEvery9600ms) {
    Broker broker({.logAll = true});
    Peer peer(broker.port());
    ASSERT_TRUE(peer.subscribe(ANNOUNCE_TOPIC, 2));
    e2e::TempDir dir;
    const std::string trace = dir / "trace.jsonl";
    auto node = connected_node(broker, 10, {"--trace", trace});
    ASSERT_TRUE(node);
    std::string log = broker.log();
    EXPECT_NE(std::string::npos, log.find(" as " + node_texts::CLIENT_ID + " (p1, c1, k25).")) << "MQTT 3.1, clean, keep-alive 25";
    EXPECT_NE(std::string::npos, log.find("Will message specified (14 bytes) (r0, q2).\n\tClient\n"));
    for (const std::string& subscription : std::vector<std::string>{"\tskarvel/clients/command_to_all/ (QoS 2)",
             "\tskarvel/management (QoS 2)", "\t" + OWN_TOPIC + " (QoS 2)", "\tskarvel/placeholder (QoS 2)"})
        EXPECT_NE(std::string::npos, log.find(subscription)) << subscription;

    for (int i = 0; i < 3; i++) {
        std::optional<e2e::PeerMessage> announce = peer.next(ANNOUNCE_TOPIC, WAIT_S);
        ASSERT_TRUE(announce) << i;
        EXPECT_EQ(node_documents::kAnnounce, announce->payload);
        EXPECT_EQ(2, announce->qos);
    }
    Peer late(broker.port());
    ASSERT_TRUE(late.subscribe(ANNOUNCE_TOPIC, 2));
    std::optional<e2e::PeerMessage> kept = late.next(ANNOUNCE_TOPIC, WAIT_S);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->retain);
    node->kill();

    // LED D6 changes at each timed announce, on the kernel clock; the
    // join switched it before. The trace stamps when the clock thread got
    // to run, which a loaded host delays by real milliseconds, tens of
    // kernel ones at this scale: the count of ticks is pinned in-process.
    std::vector<long> toggles = gpio_times(e2e::read_file(trace), 3);
    ASSERT_GE(toggles.size(), 3u);
    for (size_t i = toggles.size() - 2; i < toggles.size(); i++) {
        EXPECT_NEAR(9600, toggles[i] - toggles[i - 1], 960) << "announce " << i;
    }
}

TEST(NodeE2e, TwoQuickPressesOfSw2GiveOneAnnounceAndSw3StartsANewCycle) {
    Broker broker;
    Peer peer(broker.port());
    ASSERT_TRUE(peer.subscribe(ANNOUNCE_TOPIC, 2));
    // Slow enough that no timed announce falls into the test's window.
    auto node = connected_node(broker, 4);
    ASSERT_TRUE(node);
    // Back to back: on a loaded machine any pause may outlast the publish
    // that re-arms the button.
    node->press_sw2();
    node->press_sw2();
    ASSERT_TRUE(peer.next(ANNOUNCE_TOPIC, WAIT_S));
    // Half a second is 2 kernel seconds at scale 4: time for a second announce to arrive if the
    // second press had caused one, yet well short of the 9.6 seconds to a timed one.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(0u, peer.pending(ANNOUNCE_TOPIC));
    // The console count shows that the node itself dropped the second press; the peer's empty
    // queue alone could also mean a message still on its way.
    EXPECT_EQ(1u, node->console().count("CC3200 Publishes the following message"));

    // SW3 ends the cycle in order: the stop is announced, the topics are unsubscribed, the client
    // stops, and the node opens again and subscribes. Each step is waited for, so a failure names
    // the one that did not come.
    node->press_sw3();
    EXPECT_TRUE(node->wait_for(STOPPING, WAIT_S));
    EXPECT_TRUE(node->wait_for(UNSUBSCRIBED, WAIT_S));
    EXPECT_TRUE(node->wait_for("\n\r Client Stop completed\r\n" + reopen(1), WAIT_S));
    EXPECT_TRUE(node->wait_for_start_lines(SUBSCRIBED_LINES, WAIT_S)) << node->output();
    node->press_sw2();
    EXPECT_TRUE(peer.next(ANNOUNCE_TOPIC, WAIT_S)) << "SW2 is armed again in the new cycle";
}

TEST(NodeE2e, ALostBrokerGivesOneDisconnectionAndTheNodeComesBack) {
    Broker broker;
    auto node = connected_node(broker, 10);
    ASSERT_TRUE(node);
    broker.stop();
    // The broker comes back only after the node has reported the loss, which keeps the
    // disconnection and the new start apart.
    ASSERT_TRUE(node->wait_for("BRIDGE DISCONNECTION\n\r", WAIT_S)) << node->output();
    broker.start();
    ASSERT_TRUE(broker.running());
    EXPECT_TRUE(node->wait_for(reopen(1), WAIT_S));
    EXPECT_TRUE(node->wait_for_start_lines(SUBSCRIBED_LINES, WAIT_S)) << node->output();
    // The counts are taken after the node has subscribed again, so a second report during the
    // reconnection would be caught as well.
    EXPECT_EQ(1u, node->console().count("BRIDGE DISCONNECTION"));
    EXPECT_EQ(1u, node->console().count(CLIENT_DISCONNECTED));
}

TEST(NodeE2e, TheWillAppearsWhenTheNodeDies) {
    Broker broker;
    Peer peer(broker.port());
    ASSERT_TRUE(peer.subscribe("Client", 2));
    auto node = connected_node(broker, 10);
    ASSERT_TRUE(node);
    // A short silence while the node lives shows that the will is not published as an ordinary
    // message at connection time.
    EXPECT_FALSE(peer.next("Client", 0.2));
    // Killing the process closes the connection without an MQTT DISCONNECT, and that is what makes
    // a broker publish the will. After an orderly disconnect it would discard it.
    node->kill();
    std::optional<e2e::PeerMessage> will = peer.next("Client", WAIT_S);
    ASSERT_TRUE(will);
    EXPECT_EQ("Client Stopped", will->payload);
    EXPECT_EQ(2, will->qos);
    EXPECT_FALSE(will->retain);
}

TEST(NodeE2e, ARefusingBrokerLeavesTheNodeServingWithoutAConnection) {
    // The broker turns away clients without credentials, so the node gets return code 5, not
    // authorised. connected_node cannot be used here because the subscription lines it waits for
    // never come.
    Broker broker({.allowAnonymous = false});
    NodeProcess node(NodeProcess::args_for(broker, 10));
    ASSERT_TRUE(node.wait_for_start_lines(
        {"CONNACK:\n\r", "Connection Error: 5\n\r", "Connection to broker failed\n\r"}, WAIT_S))
        << node.output();
    // The button is still served without a connection: the publish is tried and its failure
    // printed as -1.
    node.press_sw2();
    EXPECT_TRUE(node.wait_for("\n\rreturn val: -1\n\r", WAIT_S));
    // At scale 10 these 300 ms give the node 3 kernel seconds in which it could have ended the
    // cycle.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(0u, node.console().count("TO Complete")) << "nothing ends the cycle by itself";
}

TEST(NodeE2e, AScanJobBecomesOnePeriodogramAndASecondOneIsRefused) {
    Broker broker;
    Peer peer(broker.port());
    ASSERT_TRUE(peer.subscribe(DATA_TOPIC, 2));
    // The board's timing makes the sweep last long enough to overlap.
    auto node = connected_node(broker, 10, {"--hw-timing"});
    ASSERT_TRUE(node);
    const std::string job = "{\"cmd\": \"scan\", \"nsamples\": 40, \"fmin\": 100000000, \"fmax\": 200000000, \"x\": 0}";
    ASSERT_TRUE(peer.publish(OWN_TOPIC, job, 1));
    // The second request goes out only once the first sweep has begun. Sent earlier, it would not
    // show that a running job causes the refusal.
    ASSERT_TRUE(node->wait_for("About to scan..\n\n\r", WAIT_S));
    ASSERT_TRUE(peer.publish(OWN_TOPIC, job, 1));
    std::optional<e2e::PeerMessage> document = peer.next(DATA_TOPIC, WAIT_S);
    ASSERT_TRUE(document) << node->output();
    EXPECT_EQ(2, document->qos);
    const skarvelctl::json::Value doc = e2e::parse_json(document->payload);
    const skarvelctl::json::Value* meta = doc.member("metadata");
    ASSERT_NE(nullptr, meta);
    EXPECT_EQ("periodogram", meta->member("data_type")->text);
    EXPECT_EQ("100000000", meta->member("fmin")->text);
    EXPECT_EQ("200000000", meta->member("fmax")->text);
    // The request's 40 samples come back as an xcount of 10, the same conversion that the console
    // prints as "40" followed by 10 in the test of escaped bytes.
    EXPECT_EQ("10", meta->member("xcount")->text);
    EXPECT_EQ(1u, node->console().count("Ignoring scan request, one is in progress..\n\r"));
    // The first document has already been taken, so any message within this second would come from
    // the refused job.
    EXPECT_FALSE(peer.next(DATA_TOPIC, 1.0)) << "the refused job makes no document";
}

TEST(NodeE2e, ClockSettingRequestsAndTheStampsThatFollow) {
    Broker broker;
    Peer peer(broker.port());
    ASSERT_TRUE(peer.subscribe(DATA_TOPIC, 2));
    auto node = connected_node(broker, 10);
    ASSERT_TRUE(node);
    struct Case {
        const char* time;
        const char* lines;
    };
    // The cases build on one another, because one node keeps its record through all of them. After
    // the refused "Jun" the record reads 2018-07-04T10-06-08 while the processor still runs from
    // 2017-07-03. In the last case the day is "August", which counts as 00, and the hour is "05
    // 11", which counts as 05, so the stamp is 2019-07-00T05-07-09. Expected texts stop before the
    // processor's seconds, or earlier, because its clock moves on.
    const Case cases[] = {
        {"\"time\": \"Monday July 03 09:05:07 UTC 2017\"",
         "Found month: July\n\rFound day of the month: 03\n\rFound hour: 09\n\rFound minute: 05\n\r"
         "Found second: 07\n\rFound time zone: UTC\n\rFound year: 2017\n\r"
         "\n\nSystem Time updated to 2017-07-03T09-05-07\n\rDay 3,Mon 7,Year 2017,Hour 9,Min 5,Sec "},
        // The former month stays.
        {"\"time\": \"Tuesday Jun 04 10:06:08 UTC 2018\"",
         "Found year: 2018\n\rInvalid month given: Jun\n\n\r"
         "\n\nSystem Time updated to 2018-07-04T10-06-08\n\rDay 3,Mon 7,Year 2017,Hour 9,"},
        {"\"when\": \"Tuesday July 04 10:06:08 UTC 2018\"",
         "time not given! Exiting...\n\n\r\n\nSystem Time updated to 2018-07-04T10-06-08\n\r"},
        // An empty month, and every later field one place on.
        {"\"time\": \"Monday  August 05 11:07:09 UTC 2019\"",
         "Found month: \n\rFound day of the month: August\n\rFound hour: 05 11\n\rFound minute: 07\n\r"
         "Found second: 09\n\rFound time zone: UTC\n\rFound year: 2019\n\rInvalid month given: \n\n\r"
         "\n\nSystem Time updated to 2019-07-00T05-07-09\n\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        ASSERT_TRUE(peer.publish(ALL_TOPIC, std::string("{\"set_time\": 1, ") + c.time + "}", 1));
        ASSERT_TRUE(node->wait_for("\n\nCommand to all received!\n\n\rSet time request received!\n\n\r", WAIT_S));
        EXPECT_TRUE(node->wait_for(c.lines, WAIT_S)) << node->output();
    }
    // A document carries the record's stamp.
    ASSERT_TRUE(peer.publish(OWN_TOPIC, "{\"cmd\": \"scan\", \"nsamples\": 4, \"fmin\": 300000000, \"fmax\": 300000000, }", 1));
    std::optional<e2e::PeerMessage> document = peer.next(DATA_TOPIC, WAIT_S);
    ASSERT_TRUE(document);
    // The stamp is the record as the last case left it, day 00 included, and not the processor's
    // clock, which no request after the first one changed.
    EXPECT_EQ("2019-07-00T05-07-09", e2e::parse_json(document->payload).member("timestamp")->text);
}

// Every line that quotes a received message shows what a terminal would act
// on as \xNN, and the rest byte for byte.
TEST(NodeE2e, ReceivedBytesReachTheConsoleEscapedOnEveryLine) {
    Broker broker;
    Peer peer(broker.port());
    // Lines printed in pieces may take another thread's between them: the
    // start's marks are over and, at this scale, the first timed announce
    // comes seconds after the last case.
    auto node = connected_node(broker, 1);
    ASSERT_TRUE(node);
    ASSERT_TRUE(node->wait_for(SERVING, WAIT_S));
    struct Case {
        const char* name;
        std::string topic;
        std::string payload;
        std::vector<std::string> texts;  // in order, each from one thread
    };
    const std::string received = "\n\rMsg Recvd. by client\n\rTOPIC: ";
    const Case cases[] = {
        {"scan values with a title, CSI and C1 CSI", OWN_TOPIC,
         "{\"cmd\": \"scan\", \"nsamples\": 40\x1b]0;owned\x07, \"fmin\": 1\x9b" "6n, \"fmax\": 2\xc2\x9b" "0c}",
         {received + OWN_TOPIC +
              "\n\rPAYLOAD: {\"cmd\": \"scan\", \"nsamples\": 40\\x1B]0;owned\\x07, \"fmin\": 1\\x9B6n, "
              "\"fmax\": 2\\xC2\\x9B0c}\n\rQOS: 1\n\r",
          "Found n_samples val:  40\\x1B]0;owned\\x07\t10\n\rFound fmin val:  1\\x9B6n\t1\n\r"
          "Found fmax val:  2\\xC2\\x9B0c\t2\n\rStep size 0 needs more than 1026 steps, canceling...\n\n\r"}},
        {"clock fields each with a control", ALL_TOPIC,
         "{\"set_time\": 1, \"time\": \"Mon\x1b[6n \x1b]52;c;b3duZWQ=\x07 03\x9b" "0c 09\x1b" "7:05\x08:07\x1b[5i "
         "UTC\x7f 2017\x1b[?1049h\"}",
         {received + ALL_TOPIC +
              "\n\rPAYLOAD: {\"set_time\": 1, \"time\": \"Mon\\x1B[6n \\x1B]52;c;b3duZWQ=\\x07 03\\x9B0c "
              "09\\x1B7:05\\x08:07\\x1B[5i UTC\\x7F 2017\\x1B[?1049h\"}\n\rQOS: 1\n\r",
          "Found day of the week: Mon\\x1B[6n\n\rFound month: \\x1B]52;c;b3duZWQ=\\x07\n\r"
          "Found day of the month: 03\\x9B0c\n\rFound hour: 09\\x1B7\n\rFound minute: 05\\x08\n\r"
          "Found second: 07\\x1B[5i\n\rFound time zone: UTC\\x7F\n\rFound year: 2017\\x1B[?1049h\n\r"
          "Invalid month given: \\x1B]52;c;b3duZWQ=\\x07\n\n\r"}},
        {"a clock field that is a DCS", ALL_TOPIC,
         "{\"set_time\": 1, \"time\": \"Monday \x1bP$q\x1b\\ 03 09:05:07 UTC 2017\"}",
         {"PAYLOAD: {\"set_time\": 1, \"time\": \"Monday \\x1BP$q\\x1B\\ 03 09:05:07 UTC 2017\"}\n\r",
          "Found month: \\x1BP$q\\x1B\\\n\r", "Invalid month given: \\x1BP$q\\x1B\\\n\n\r"}},
        {"UTF-8 text", OWN_TOPIC, "{\"cmd\": \"send_config\", \"note\": \"Grüße – € 😀\"}",
         {received + OWN_TOPIC + "\n\rPAYLOAD: {\"cmd\": \"send_config\", \"note\": \"Grüße – € 😀\"}\n\rQOS: 1\n\r",
          "Config requested!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(peer.publish(c.topic, c.payload, 1));
        for (const std::string& text : c.texts) EXPECT_TRUE(node->wait_for(text, WAIT_S)) << node->console().tail();
    }
}

}  // namespace
