// The panel's HTTP seen from plain sockets: requests as a script or an
// attacker sends them, answers read whole, and a push channel read as a
// browser's event source reads it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace panel_http {

// A connection to the panel on loopback; -1 when refused.
int connect_to(uint16_t port);
bool send_all(int fd, const std::string& bytes);
// One request with Connection: close; a Content-Length for a POST or a body.
std::string request(const std::string& line, const std::string& host, const std::string& origin = "",
                    const std::string& body = "");
// The whole answer to `request` on a connection of its own, up to the
// panel's closing it; empty when none came.
std::string answer_of(uint16_t port, const std::string& request);
// What follows an answer's headers.
std::string body_of(const std::string& answer);
// The status of an answer; -1 for none.
int status_in(const std::string& answer);
inline int status_of(uint16_t port, const std::string& r) { return status_in(answer_of(port, r)); }

// The events of one push channel read straight from its socket. Like a
// browser's event source it connects again when the panel ends the
// connection, telling the last event it saw.
class EventStream {
public:
    explicit EventStream(uint16_t port) : port_(port) { connect(); }
    ~EventStream();
    // Reads until `done` holds or `seconds` pass; false at a time-out.
    template <typename Done>
    bool read_until(Done done, double seconds);
    std::string console;  // every console byte the stream brought, in order
    uint64_t missed = 0;  // what the panel says this page missed, over its connections
    int connections = 0;
    std::atomic<uint64_t> t{0};  // the kernel time of the last event

private:
    uint16_t port_;
    int fd_ = -1;
    std::string raw_, lastId_;
    uint64_t missedBefore_ = 0;
    void connect();
    // Reads what is there within 100 ms; false when the panel ended the connection.
    bool read_some();
    void take_events();
};

template <typename Done>
bool EventStream::read_until(Done done, double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        if (read_some()) continue;
        missedBefore_ = missed;
        connect();
    }
    return true;
}

}  // namespace panel_http
