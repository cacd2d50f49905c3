// A TCP relay on a free loopback port in front of the broker. It can hold
// back what its clients send, as a stalled uplink would, while the broker's
// side still reaches them.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class Relay {
public:
    explicit Relay(uint16_t brokerPort);
    ~Relay();
    Relay(const Relay&) = delete;
    Relay& operator=(const Relay&) = delete;

    // "127.0.0.1:PORT", the form of sweepnode's --broker.
    std::string address() const;
    // From now on the clients' bytes are kept, not sent on.
    void hold();
    // Sends what was kept, in order, and lets the rest flow again.
    void release();
    // Bytes kept since the hold.
    size_t held();
    // Waits until at least `bytes` are kept; false after `seconds`.
    bool wait_held(size_t bytes, double seconds);

private:
    struct Link {
        int client;
        int broker;
        std::string kept;
    };
    uint16_t brokerPort_;
    uint16_t port_ = 0;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::mutex mutex_;
    bool holding_ = false;
    bool stopping_ = false;
    std::vector<Link> links_;
    std::thread pump_;

    void run();
    void accept_link();
    // False when the link has ended.
    bool from_client(Link& link);
    bool from_broker(Link& link);
    void flush(Link& link);
};
