// The life of one MQTT client as one state: where its connection stands,
// where its network loop stands and whether it is being left. Every event
// the client sees moves it through life_next; every wait reads it through
// the questions below, so the legal transitions are all in this file.
#pragma once

#include <cstdint>

namespace mqtt {

// Idle: not tried yet. Failed: the TCP connect failed. Opening: the socket
// stands, no CONNACK yet. Up: CONNACK accepted. Refused: CONNACK refused.
// Down: the socket has ended (after a CONNACK or before it).
enum class Link : uint8_t { Idle, Failed, Opening, Up, Refused, Down };
enum class Loop : uint8_t { NotStarted, Running, Ended };

struct Life {
    Link link = Link::Idle;
    Loop loop = Loop::NotStarted;
    bool leaving = false;  // disconnect or delete requested; never undone
};

enum class LifeEvent : uint8_t {
    SocketUp,      // the connect call's TCP connect stood
    SocketFailed,  // it did not (or the route was unknown)
    Accepted,      // CONNACK with return code 0
    Refused,       // CONNACK with any other
    Dropped,       // the library saw the socket end
    LoopStarted,   // MQTTClient_run began
    LoopEnded,     // MQTTClient_run's loop is over
    Leave,         // disconnect or delete
};

constexpr bool operator==(Life a, Life b) { return a.link == b.link && a.loop == b.loop && a.leaving == b.leaving; }

// Events that do not fit the state (a CONNACK without a socket, a second
// connect) leave it as it is.
constexpr Life life_next(Life s, LifeEvent e) {
    switch (e) {
    case LifeEvent::SocketUp:
        if (s.link == Link::Idle) s.link = Link::Opening;
        break;
    case LifeEvent::SocketFailed:
        if (s.link == Link::Idle) s.link = Link::Failed;
        break;
    case LifeEvent::Accepted:
        if (s.link == Link::Opening) s.link = Link::Up;
        break;
    case LifeEvent::Refused:
        if (s.link == Link::Opening) s.link = Link::Refused;
        break;
    case LifeEvent::Dropped:
        if (s.link == Link::Opening || s.link == Link::Up) s.link = Link::Down;
        break;
    case LifeEvent::LoopStarted:
        if (s.loop == Loop::NotStarted) s.loop = Loop::Running;
        break;
    case LifeEvent::LoopEnded:
        // The loop ends the connection with it, whatever the library said.
        if (s.link == Link::Opening || s.link == Link::Up) s.link = Link::Down;
        s.loop = Loop::Ended;
        break;
    case LifeEvent::Leave:
        s.leaving = true;
        break;
    }
    return s;
}

// The connection carries calls.
constexpr bool life_connected(Life s) { return s.link == Link::Up; }
// A call may send now.
constexpr bool life_may_send(Life s) { return life_connected(s) && !s.leaving; }
// A Dropped event in this state ends a connection nobody asked to end.
constexpr bool life_lost_on_drop(Life s) { return life_may_send(s); }
// The loop may start: the connect attempt is over, or nobody wants one.
constexpr bool life_loop_may_start(Life s) { return s.link != Link::Idle || s.leaving; }
// The loop has a socket to run.
constexpr bool life_has_socket(Life s) { return s.link != Link::Idle && s.link != Link::Failed; }
// The connect call has its answer.
constexpr bool life_connect_answered(Life s) {
    return s.link == Link::Up || s.link == Link::Refused || s.link == Link::Down || s.loop == Loop::Ended || s.leaving;
}

}  // namespace mqtt
