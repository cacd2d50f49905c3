// The simulated network between the node and the broker host: reachable
// only through a joined processor, forwarding to --broker when given.
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "host/network.h"
#include "nwp/nwp_host.h"
#include "host/taps.h"
#include "nwp/nwp_internal.h"

namespace {

std::atomic<bool> bypassed{false};

// Held while the cuts run, so that a removal returns only once its cut can
// no longer be called. Recursive: a cut may remove itself.
struct LinkDownCuts {
    std::recursive_mutex m;
    std::map<int, std::function<void()>> cuts;
    int next = 1;
};

// Never destroyed: cuts may run from threads still alive during exit.
LinkDownCuts& link_down_cuts() {
    static LinkDownCuts* c = new LinkDownCuts;
    return *c;
}

}  // namespace

namespace host::nwp {

void run_link_down() {
    LinkDownCuts& c = link_down_cuts();
    std::lock_guard lock(c.m);
    std::vector<int> tokens;
    for (const auto& [token, cut] : c.cuts) tokens.push_back(token);
    for (int token : tokens) {
        auto it = c.cuts.find(token);
        if (it == c.cuts.end()) continue;
        std::function<void()> cut = it->second;
        cut();
    }
}

}  // namespace host::nwp

namespace host {

bool network_route(const char* name, uint16_t port, std::string* host, uint16_t* hostPort) {
    if (!bypassed.load() && !nwp::reachable()) return false;
    const nwp::Settings& o = nwp::settings();
    *host = o.brokerHost.empty() ? std::string(name) : o.brokerHost;
    *hostPort = o.brokerPort != 0 ? o.brokerPort : port;
    return true;
}

int network_on_link_down(std::function<void()> cut) {
    LinkDownCuts& c = link_down_cuts();
    std::lock_guard lock(c.m);
    int token = c.next++;
    c.cuts.emplace(token, std::move(cut));
    return token;
}

void network_remove_link_down(int token) {
    LinkDownCuts& c = link_down_cuts();
    std::lock_guard lock(c.m);
    c.cuts.erase(token);
}

void network_bypass(bool on) { bypassed.store(on); }

bool network_joined() { return nwp::reachable(); }

}  // namespace host
