#include "platform/panel/gate.h"

#include <arpa/inet.h>

namespace panel {
namespace {

// The server's own names: the address it listens on, and localhost beside
// 127.0.0.1. Bound to every address, any address of this host in figures
// (never a name, which another site could point here).
bool own_host(const std::string& bound, uint16_t port, const char* hostHeader) {
    if (!hostHeader) return false;
    const std::string h = hostHeader;
    size_t colon = h.rfind(':');
    if (colon == std::string::npos || h.substr(colon + 1) != std::to_string(port)) return false;
    const std::string name = h.substr(0, colon);
    struct in_addr a;
    if (bound == "0.0.0.0") return inet_pton(AF_INET, name.c_str(), &a) == 1;
    return name == bound || (bound == "127.0.0.1" && name == "localhost");
}

}  // namespace

bool gate_passes(const std::string& bound, uint16_t port, const char* host, const char* origin) {
    if (!own_host(bound, port, host)) return false;
    return !origin || std::string("http://") + host == origin;
}

}  // namespace panel
