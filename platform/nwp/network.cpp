// The simulated network between the node and the broker host: reachable
// only through a joined processor, forwarding to --broker when given.
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>
#include <vector>


#include "platform/host/network.h"
#include "platform/nwp/nwp_host.h"
#include "platform/host/taps.h"
#include "platform/nwp/nwp_internal.h"

namespace {

std::atomic<bool> bypassed{false};
std::atomic<bool> forwarding{false};
std::atomic<bool> partitioned{false};

// A connection to `host`:`port`, -1 when none can be made.
int connect_to(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    return fd;
}

bool send_all(int fd, const char* bytes, size_t size) {
    for (size_t done = 0; done < size;) {
        ssize_t n = send(fd, bytes + done, size - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// Takes the node's connection on `listener` and carries bytes both ways
// between it and `far` until either side ends. Partitioned, it reads
// nothing: what either side sends waits in the sockets. A connection made
// while partitioned reaches the far end only once healed (`far` is -1 until
// then), as a connection attempt would.
void relay(int listener, int far, std::string host, uint16_t port) {
    pollfd waiting{listener, POLLIN, 0};
    int near = poll(&waiting, 1, 10000) == 1 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    close(listener);
    char buf[16384];
    for (bool open = near >= 0; open;) {
        if (partitioned.load()) {  // not even a close passes
            poll(nullptr, 0, 50);
            continue;
        }
        if (far < 0 && (far = connect_to(host, port)) < 0) break;
        pollfd ends[2] = {{near, POLLIN, 0}, {far, POLLIN, 0}};
        if (poll(ends, 2, 50) <= 0) continue;
        for (int i = 0; i < 2 && open; i++) {
            if (!(ends[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = recv(ends[i].fd, buf, sizeof(buf), 0);
            open = n > 0 && send_all(ends[1 - i].fd, buf, size_t(n));
        }
    }
    if (near >= 0) close(near);
    if (far >= 0) close(far);
}

// The node's way to `host`:`port` through a relay: its loopback port, 0
// when the far end refuses.
uint16_t forward(const std::string& host, uint16_t port) {
    int far = partitioned.load() ? -1 : connect_to(host, port);
    if (far < 0 && !partitioned.load()) return 0;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(a);
    if (listener < 0 || bind(listener, (sockaddr*)&a, sizeof(a)) != 0 || listen(listener, 1) != 0 ||
        getsockname(listener, (sockaddr*)&a, &size) != 0) {
        if (listener >= 0) close(listener);
        if (far >= 0) close(far);
        return 0;
    }
    std::thread(relay, listener, far, host, port).detach();
    return ntohs(a.sin_port);
}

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
    if (!forwarding.load()) return true;
    uint16_t relayPort = forward(*host, *hostPort);
    *host = "127.0.0.1";
    *hostPort = relayPort;
    return relayPort != 0;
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

void network_forward(bool on) { forwarding.store(on); }
void network_partition(bool cut) { partitioned.store(cut); }
bool network_partitioned() { return partitioned.load(); }

bool network_joined() { return nwp::reachable(); }

}  // namespace host
