// The gate of a web server that only this host's own pages may use: a
// request passes when its Host is the server's own address and its Origin,
// when sent, the server's own origin, so that no other site (nor a name
// rebound to this host) can act through a browser that visits it.
#pragma once

#include <cstdint>
#include <string>

namespace panel {

// `bound` is the IPv4 address listened on ("0.0.0.0" for all), `port` the
// port; the headers as received, null when absent.
bool gate_passes(const std::string& bound, uint16_t port, const char* host, const char* origin);

}  // namespace panel
