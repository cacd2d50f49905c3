// The simulated network between the node and the broker host.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace host {

// Where a connection to `name`:`port` goes while the processor is up and
// joined; false when the network cannot be reached.
bool network_route(const char* name, uint16_t port, std::string* host, uint16_t* hostPort);
// Called when the link drops (processor stopped, access point lost), so
// open connections end as on the air. Returns a token for the removal.
int network_on_link_down(std::function<void()> cut);
void network_remove_link_down(int token);
// Drops the link as if the access point vanished (tests, soak).
void network_lose_ap();
// Tests of the MQTT library alone: route without a joined processor.
void network_bypass(bool on);

// What the board's control port does to the node's surroundings. With
// forwarding on (before the firmware runs), each broker connection runs
// through a relay of the simulated network, which a partition holds still:
// nothing passes either way, and neither side is told, until it is healed.
void network_forward(bool on);
void network_partition(bool cut);
bool network_partitioned();
// The configured access point on the air or off it; taken off, it drops a
// station joined to it, as on the air.
void network_ap_on_air(bool on);
bool network_ap_is_on_air();

}  // namespace host
