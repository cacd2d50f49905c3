// The client's side of the MQTT keep-alive, decided from how long ago the
// connection last carried data each way. It counts from the moment the TCP
// connection stands, never from before a slow connect. Besides it only an
// acknowledgement awaited too long (mqttclient.cpp) declares a live
// connection lost.
#pragma once

#include <algorithm>
#include <cstdint>

namespace mqtt {

enum class KeepAlive { Idle, Ping, Lost };

// Milliseconds since the broker's last data, since the client's last data
// and since the client's last PINGREQ (NEVER_PINGED before the first).
struct LinkAges {
    uint32_t inMs;
    uint32_t outMs;
    uint32_t pingMs;
};

constexpr uint32_t NEVER_PINGED = UINT32_MAX;

// With a keep-alive of `periodMs` (0: none), on a connection whose CONNACK
// has `accepted` it or not yet:
// - Lost once the broker has said nothing for 1.5 periods, before the
//   CONNACK too (the broker also gives up on a client after 1.5 periods);
// - Ping when the client has sent nothing for a period (at most one
//   PINGREQ a period, even when one cannot leave), or when the broker has
//   been silent for a period and was not asked since it last spoke;
// - Idle otherwise, and always before the CONNACK.
inline KeepAlive keepalive_due(uint32_t periodMs, bool accepted, LinkAges ages) {
    if (periodMs == 0) return KeepAlive::Idle;
    if (ages.inMs >= periodMs + periodMs / 2) return KeepAlive::Lost;
    if (!accepted) return KeepAlive::Idle;
    const bool quiet = std::min(ages.outMs, ages.pingMs) >= periodMs;
    const bool unasked = ages.inMs >= periodMs && ages.pingMs > ages.inMs;
    return quiet || unasked ? KeepAlive::Ping : KeepAlive::Idle;
}

// Milliseconds until keepalive_due may answer otherwise if nothing is
// carried meanwhile (every age grows alike); NEVER_PINGED: never.
inline uint32_t keepalive_wait_ms(uint32_t periodMs, bool accepted, LinkAges ages) {
    if (periodMs == 0) return NEVER_PINGED;
    auto until = [](uint32_t at, uint32_t age) { return age >= at ? 0u : at - age; };
    uint32_t wait = until(periodMs + periodMs / 2, ages.inMs);
    if (accepted) {
        wait = std::min(wait, until(periodMs, std::min(ages.outMs, ages.pingMs)));
        if (ages.pingMs > ages.inMs) wait = std::min(wait, until(periodMs, ages.inMs));
    }
    return wait;
}

}  // namespace mqtt
