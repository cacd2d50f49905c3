// The node's broker connection cut again and again, and its access point
// lost: every time the node comes back in a new cycle with nothing left of
// the old one (threads, timers, queue elements, heap).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/soak_node.h"
#include "tests/support/node_texts.h"
#include "platform/host/devices.h"
#include "platform/host/network.h"

namespace {

using namespace soak;
using node_texts::DATA_TOPIC;
using node_texts::OWN_TOPIC;

const char* const BRIDGE_DISCONNECTION = "BRIDGE DISCONNECTION\n\r";
const char* const STOP_COMPLETED = "\n\r Client Stop completed\r\n";
const char* const JOB_QUEUED = "Published data to queue\n\r";
const int SW3 = 1;

enum class Cut { Takeover, BrokerRestart, AccessPointLost };

struct Round {
    Cut cut;
    bool duringSweep;
};

// One node and its broker through a series of cuts.
class Cuts {
public:
    void cut(const Round& round) {
        e2e::Peer backEnd(rig_.broker.port());
        if (round.duringSweep) {
            // A long job on the main thread: the cut comes while it sweeps.
            ASSERT_TRUE(backEnd.publish(OWN_TOPIC, LONG_SCAN));
            ASSERT_TRUE(console_.wait_for("About to scan..\n\n\r", WAIT_S)) << console_.tail();
        }
        switch (round.cut) {
        case Cut::Takeover:
            ASSERT_NO_FATAL_FAILURE(take_over());
            ASSERT_NO_FATAL_FAILURE(expect_cycle_end(round.duringSweep));
            break;
        case Cut::BrokerRestart:
            ASSERT_NO_FATAL_FAILURE(restart_broker(round.duringSweep));
            break;
        case Cut::AccessPointLost:
            host::network_lose_ap();
            ASSERT_NO_FATAL_FAILURE(expect_cycle_end(round.duringSweep));
            EXPECT_EQ((size_t)++losses_, console_.count("Device disconnected from the AP on an ERROR..!! \n\r"));
            ASSERT_TRUE(console_.wait_for("\n\rDevice has connected to LabAP\n\r", WAIT_S)) << console_.tail();
            break;
        }
        ASSERT_TRUE(wait_serving(console_)) << console_.tail();
        ASSERT_TRUE(left_clean()) << console_.tail();
    }

    // The node still answers a job; the retained document of an earlier
    // job may come first.
    void expect_answer() {
        e2e::Peer backEnd(rig_.broker.port());
        ASSERT_TRUE(backEnd.subscribe(DATA_TOPIC));
        ASSERT_TRUE(backEnd.publish(OWN_TOPIC, SHORT_SCAN));
        for (;;) {
            auto document = backEnd.next(DATA_TOPIC, WAIT_S);
            ASSERT_TRUE(document.has_value()) << console_.tail();
            if (!document->retain) break;
        }
        EXPECT_TRUE(left_clean()) << console_.tail();
    }

    int cycles() const { return cycles_; }

private:
    Rig rig_;
    Console& console_ = rig_.console;
    int cycles_ = 0;
    int disconnections_ = 0;
    int losses_ = 0;

    // The cycle ends after the cut: a job that was sweeping finishes first.
    // Without the board's priorities the main thread may start closing
    // before the receive loop has printed the disconnection, so that line
    // is counted once the client is gone.
    void expect_cycle_end(bool duringSweep) {
        if (duringSweep) {
            ASSERT_TRUE(console_.wait_for(JOB_QUEUED, WAIT_S)) << console_.tail();
        }
        ASSERT_TRUE(console_.wait_for(node_texts::STOPPING, WAIT_S)) << console_.tail();
        ASSERT_TRUE(console_.wait_for(STOP_COMPLETED, WAIT_S)) << console_.tail();
        ASSERT_TRUE(console_.wait_for(node_texts::reopen(++cycles_), WAIT_S)) << console_.tail();
        EXPECT_EQ((size_t)++disconnections_, console_.count(BRIDGE_DISCONNECTION));
    }

    // Another client takes the node's client id and the broker drops the
    // node's session. The thief leaves at once, before the node is back.
    void take_over() {
        e2e::Peer thief(rig_.broker.port(), node_texts::CLIENT_ID);
        ASSERT_TRUE(thief.connected());
    }

    // The next cycle finds no broker and serves without one until SW3,
    // pressed once the broker is back.
    void restart_broker(bool duringSweep) {
        rig_.broker.stop();
        ASSERT_NO_FATAL_FAILURE(expect_cycle_end(duringSweep));
        ASSERT_TRUE(console_.wait_for("Connection to broker failed\n\r", WAIT_S)) << console_.tail();
        ASSERT_TRUE(console_.wait_for(SERVING, WAIT_S)) << console_.tail();
        ASSERT_TRUE(left_clean(false)) << console_.tail();
        rig_.broker.start();
        ASSERT_TRUE(rig_.broker.running());
        host::gpio_press(SW3);
        ASSERT_TRUE(console_.wait_for(node_texts::STOPPING, WAIT_S)) << console_.tail();
        ASSERT_TRUE(console_.wait_for(node_texts::reopen(++cycles_), WAIT_S)) << console_.tail();
    }
};

void run(const std::vector<Round>& rounds, int expectedCycles) {
    Cuts cuts;
    ASSERT_FALSE(testing::Test::HasFailure());
    for (size_t i = 0; i < rounds.size(); i++) {
        SCOPED_TRACE("round " + std::to_string(i));
        ASSERT_NO_FATAL_FAILURE(cuts.cut(rounds[i]));
    }
    EXPECT_EQ(expectedCycles, cuts.cycles());
    cuts.expect_answer();
}

}  // namespace

// Ten takeovers and ten broker restarts, every third during a sweep: thirty
// cycles, since a restart takes two.
TEST(SoakConnection, TwentyCutsLeaveNothingBehind) {
    std::vector<Round> rounds;
    for (int i = 0; i < 20; i++) rounds.push_back({i % 2 == 0 ? Cut::Takeover : Cut::BrokerRestart, i % 3 == 0});
    run(rounds, 30);
}

TEST(SoakConnection, AccessPointLostWhileServingOrSweepingIsJoinedAgain) {
    run({{Cut::AccessPointLost, false}, {Cut::AccessPointLost, true}, {Cut::AccessPointLost, false}}, 3);
}
