// The real sweepnode without its access point: the operator types an open
// network at the console (a pseudo-terminal), the node joins it and only
// then reaches the broker.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/e2e.h"
#include "tests/support/node_texts.h"

namespace {

const double SCALE = 20;
const double WAIT = 30;  // real seconds; generous for sanitizer builds
using node_texts::ANNOUNCE_TOPIC;
using node_texts::PROMPT;

TEST(Attach, OperatorTypesAnOpenNetworkAndTheNodeJoinsIt) {
    e2e::Broker broker;
    e2e::Peer backEnd(broker.port());
    ASSERT_TRUE(backEnd.subscribe(ANNOUNCE_TOPIC));
    e2e::NodeProcess node(e2e::NodeProcess::args_for(broker, SCALE, {"--no-ap", "--ap", "Cafe"}), e2e::Input::terminal);

    ASSERT_TRUE(node.wait_for("Device came up in Station mode\n\r", WAIT)) << node.output();
    ASSERT_TRUE(node.wait_for("Device could not connect to LabAP\n\r" + PROMPT, WAIT)) << node.output();
    // Forty kernel seconds at the prompt, four announce periods: no broker yet.
    std::this_thread::sleep_for(std::chrono::duration<double>(40 / SCALE));
    EXPECT_EQ(0u, backEnd.pending(ANNOUNCE_TOPIC));
    EXPECT_EQ(std::string::npos, node.output().find("CONNACK"));

    node.send("  \r");
    ASSERT_TRUE(node.wait_for("  \r" + PROMPT, WAIT)) << "a blank answer asks again";
    node.send("Cafe\r");
    ASSERT_TRUE(node.wait_for("Cafe\r\n\rTrying to connect to AP: Cafe ...\n\r", WAIT)) << node.output();
    ASSERT_TRUE(node.wait_for("[WLAN EVENT] STA Connected to the AP: Cafe , BSSID: ", WAIT));
    ASSERT_TRUE(node.wait_for("[NETAPP EVENT] IP acquired by the device\n\r", WAIT));
    ASSERT_TRUE(node.wait_for("\n\rDevice has connected to Cafe\n\rDevice IP Address is 127.0.0.1 \n\r\n\r", WAIT));
    ASSERT_TRUE(node.wait_for("Connection Success", WAIT)) << node.output();
    EXPECT_TRUE(backEnd.next(ANNOUNCE_TOPIC, WAIT).has_value()) << "announced through the broker";
    EXPECT_EQ("", node.errors().text());
}

}  // namespace
