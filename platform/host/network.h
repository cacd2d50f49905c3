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

}  // namespace host
