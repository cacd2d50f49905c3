// The MQTT client's life: each event from each state, and what the client's
// waits read from where it ends.
#include <gtest/gtest.h>

#include "platform/mqtt/lifecycle.h"

namespace {

using mqtt::Life;
using mqtt::LifeEvent;
using mqtt::Link;
using mqtt::Loop;

// A default Life has an idle link, a loop that has not started and no request to leave. The three
// fields are given in that order below.
const Life IDLE{};
const Life OPENING{Link::Opening, Loop::Running, false};
const Life UP{Link::Up, Loop::Running, false};
const Life UP_LEAVING{Link::Up, Loop::Running, true};
const Life REFUSED{Link::Refused, Loop::Running, false};
const Life DOWN{Link::Down, Loop::Running, false};
// Reached straight from IDLE when the socket fails, so unlike the other constants its loop has not
// started.
const Life FAILED{Link::Failed, Loop::NotStarted, false};

TEST(ClientLife, EachEventMovesOnlyWhereItFits) {
    // Where an event does not fit the state, the expected result is the starting state itself.
    struct Case {
        const char* name;
        Life from;
        LifeEvent event;
        Life to;
    };
    // The first ending wins. A refusal outlasts a later drop or loop end, so whoever waits can
    // still read it, while the end of the loop turns a live link into Down. Leave sets only its
    // flag and keeps the link, and a drop after it keeps the flag.
    const Case cases[] = {
        {"socket stands", IDLE, LifeEvent::SocketUp, {Link::Opening, Loop::NotStarted, false}},
        {"socket fails", IDLE, LifeEvent::SocketFailed, FAILED},
        {"a second connect changes nothing", UP, LifeEvent::SocketUp, UP},
        {"CONNACK accepted", OPENING, LifeEvent::Accepted, UP},
        {"CONNACK refused", OPENING, LifeEvent::Refused, REFUSED},
        {"CONNACK with no socket", IDLE, LifeEvent::Accepted, IDLE},
        {"CONNACK after the end", DOWN, LifeEvent::Accepted, DOWN},
        {"drop of a live connection", UP, LifeEvent::Dropped, DOWN},
        {"drop before the CONNACK", OPENING, LifeEvent::Dropped, DOWN},
        {"drop after a refusal", REFUSED, LifeEvent::Dropped, REFUSED},
        {"loop starts before connect", IDLE, LifeEvent::LoopStarted, {Link::Idle, Loop::Running, false}},
        {"loop starts once", DOWN, LifeEvent::LoopStarted, DOWN},
        {"loop end ends the connection", UP, LifeEvent::LoopEnded, {Link::Down, Loop::Ended, false}},
        {"loop end keeps a refusal", REFUSED, LifeEvent::LoopEnded, {Link::Refused, Loop::Ended, false}},
        {"loop end with no socket", FAILED, LifeEvent::LoopEnded, {Link::Failed, Loop::Ended, false}},
        {"leave keeps the link", UP, LifeEvent::Leave, UP_LEAVING},
        {"leave before anything", IDLE, LifeEvent::Leave, {Link::Idle, Loop::NotStarted, true}},
        {"a drop while leaving", UP_LEAVING, LifeEvent::Dropped, {Link::Down, Loop::Running, true}},
    };
    for (const Case& c : cases) EXPECT_TRUE(c.to == mqtt::life_next(c.from, c.event)) << c.name;
}

TEST(ClientLife, WaitsReadTheirAnswerFromTheState) {
    struct Case {
        const char* name;
        Life state;
        bool connected, maySend, loopMayStart, hasSocket, connectAnswered;
    };
    // A connect is still unanswered while the link is opening, unless the loop has ended, since
    // nobody is then left to take the CONNACK. Leaving answers it too. The loop is held back only
    // in plain idle: with a failed socket or a request to leave it may start, so that it can come
    // to its end.
    const Case cases[] = {
        {"idle", IDLE, false, false, false, false, false},
        {"idle, leaving", {Link::Idle, Loop::Running, true}, false, false, true, false, true},
        {"failed", FAILED, false, false, true, false, false},
        {"opening", OPENING, false, false, true, true, false},
        {"opening, loop ended", {Link::Opening, Loop::Ended, false}, false, false, true, true, true},
        {"up", UP, true, true, true, true, true},
        {"up, leaving", UP_LEAVING, true, false, true, true, true},
        {"refused", REFUSED, false, false, true, true, true},
        {"down", DOWN, false, false, true, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.connected, mqtt::life_connected(c.state)) << c.name;
        EXPECT_EQ(c.maySend, mqtt::life_may_send(c.state)) << c.name;
        // One column serves both functions: a drop counts as a loss exactly where sending is
        // allowed. When leaving, the link is still connected but its end was asked for, so it is
        // no loss.
        EXPECT_EQ(c.maySend, mqtt::life_lost_on_drop(c.state)) << c.name;
        EXPECT_EQ(c.loopMayStart, mqtt::life_loop_may_start(c.state)) << c.name;
        EXPECT_EQ(c.hasSocket, mqtt::life_has_socket(c.state)) << c.name;
        EXPECT_EQ(c.connectAnswered, mqtt::life_connect_answered(c.state)) << c.name;
    }
}

}  // namespace
