// The client's keep-alive rule, from the ages of the connection's data.
#include <gtest/gtest.h>

#include "platform/mqtt/keepalive.h"

namespace {

using mqtt::KeepAlive;
using mqtt::NEVER_PINGED;

// Milliseconds. The two limits that the tables probe are one period, 25000, and one and a half,
// 37500.
const uint32_t PERIOD = 25000;

TEST(KeepAliveRule, PingsOnTimeAndGivesUpAfterOneAndAHalfPeriods) {
    // The ages are, in order, the time since data last came in, since data last went out and since
    // the last ping. A smaller age is the more recent event.
    struct Case {
        const char* name;
        bool accepted;
        mqtt::LinkAges ages;
        KeepAlive due;
    };
    // Comparing ages tells whether a ping is still unanswered. With input 30000 old and a ping
    // 5000 old, the ping is newer, so the rule waits; with input 25000 and a ping 25001 old, the
    // broker has spoken since, so it asks again. Before acceptance there is no ping, only the
    // limit of 37500.
    const Case cases[] = {
        {"fresh connection", true, {0, 0, NEVER_PINGED}, KeepAlive::Idle},
        {"both sides talk", true, {24999, 24999, NEVER_PINGED}, KeepAlive::Idle},
        {"nothing sent for a period", true, {100, 25000, NEVER_PINGED}, KeepAlive::Ping},
        {"broker silent for a period", true, {25000, 100, NEVER_PINGED}, KeepAlive::Ping},
        {"asked since it last spoke", true, {30000, 100, 5000}, KeepAlive::Idle},
        {"asked before it last spoke", true, {25000, 100, 25001}, KeepAlive::Ping},
        {"a PINGREQ that cannot leave", true, {100, 40000, 24999}, KeepAlive::Idle},
        {"one PINGREQ a period", true, {100, 60000, 25000}, KeepAlive::Ping},
        {"just short of 1.5 periods", true, {37499, 100, 12499}, KeepAlive::Idle},
        {"silent for 1.5 periods", true, {37500, 100, 12500}, KeepAlive::Lost},
        {"slow TCP connect, no CONNACK yet", false, {0, 0, NEVER_PINGED}, KeepAlive::Idle},
        {"waiting for the CONNACK", false, {37499, 37499, NEVER_PINGED}, KeepAlive::Idle},
        {"no CONNACK for 1.5 periods", false, {37500, 37500, NEVER_PINGED}, KeepAlive::Lost},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.due, mqtt::keepalive_due(PERIOD, c.accepted, c.ages)) << c.name;
    }
    EXPECT_EQ(KeepAlive::Idle, mqtt::keepalive_due(0, true, {UINT32_MAX - 1, UINT32_MAX - 1, NEVER_PINGED}))
        << "a keep-alive of 0 is none";
}

// The loop sleeps exactly until the rule would answer otherwise: one
// millisecond earlier it is still idle.
TEST(KeepAliveRule, TheWaitEndsWhereTheRuleChanges) {
    struct Case {
        const char* name;
        bool accepted;
        mqtt::LinkAges ages;
        uint32_t waitMs;
    };
    // The wait runs to the nearest limit. After a ping that is newer than the last input, that is
    // the loss: 37500 - 20000 = 17500. Without a CONNACK it is 37500 - 1000 = 36500.
    const Case cases[] = {
        {"fresh connection", true, {0, 0, NEVER_PINGED}, 25000},
        {"sent a while ago", true, {100, 20000, NEVER_PINGED}, 5000},
        {"heard from a while ago", true, {20000, 100, NEVER_PINGED}, 5000},
        {"just pinged", true, {20000, 0, 0}, 17500},
        {"no CONNACK yet", false, {1000, 1000, NEVER_PINGED}, 36500},
    };
    for (const Case& c : cases) {
        const uint32_t wait = mqtt::keepalive_wait_ms(PERIOD, c.accepted, c.ages);
        EXPECT_EQ(c.waitMs, wait) << c.name;
        // Ages the link by ms with nothing happening on it. NEVER_PINGED is a marker and not an
        // age, so it must not be added to.
        auto older = [&](uint32_t ms) {
            return mqtt::LinkAges{c.ages.inMs + ms, c.ages.outMs + ms,
                                  c.ages.pingMs == NEVER_PINGED ? NEVER_PINGED : c.ages.pingMs + ms};
        };
        EXPECT_EQ(KeepAlive::Idle, mqtt::keepalive_due(PERIOD, c.accepted, older(wait - 1))) << c.name;
        EXPECT_NE(KeepAlive::Idle, mqtt::keepalive_due(PERIOD, c.accepted, older(wait))) << c.name;
    }
    // Here the marker stands for a wait without an end.
    EXPECT_EQ(NEVER_PINGED, mqtt::keepalive_wait_ms(0, true, {0, 0, NEVER_PINGED})) << "no keep-alive";
}

}  // namespace
