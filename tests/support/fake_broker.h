// A broker played by a test on a free loopback port: it speaks just enough
// MQTT 3.1 for a client (CONNACK, SUBACK, UNSUBACK, PINGRESP and the
// acknowledgements of QoS 1 and 2 publishes), each answer as late as its
// script says or never, and notes every packet it gets. It serves one
// connection at a time, the next once the last has ended.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

class FakeBroker {
public:
    using Clock = std::chrono::steady_clock;
    // Seconds of real time from a packet to its answer; negative: never.
    struct Script {
        std::vector<uint8_t> connack = {0x20, 0x02, 0x00, 0x00};
        double connackAfter = 0;
        double pingrespAfter = 0;
        double subackAfter = 0;
        double unsubackAfter = 0;
        double pubackAfter = 0;  // QoS 1
        double pubrecAfter = 0;  // QoS 2; the PUBCOMP follows its PUBREL at once
    };
    // MQTT control packet types.
    enum Type : uint8_t {
        CONNECT = 1, PUBLISH = 3, PUBREL = 6, SUBSCRIBE = 8, UNSUBSCRIBE = 10, PINGREQ = 12, DISCONNECT = 14
    };
    struct Packet {
        int connection;  // 1 for the first
        Clock::time_point at;
        std::vector<uint8_t> bytes;
    };

    explicit FakeBroker(Script script);
    ~FakeBroker();
    FakeBroker(const FakeBroker&) = delete;
    FakeBroker& operator=(const FakeBroker&) = delete;

    uint16_t port() const { return port_; }
    // "127.0.0.1:PORT", the form of --broker.
    std::string address() const;
    std::vector<Packet> packets();
    // Packets of `type` so far.
    std::vector<Packet> packets(uint8_t type);
    // Waits (at most `seconds` of real time) until `count` packets of `type` came.
    bool wait_packets(uint8_t type, size_t count, double seconds);
    // Connections that have ended so far.
    int ended();

private:
    Script script_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    uint16_t port_ = 0;
    std::thread thread_;
    std::mutex m_;
    std::vector<Packet> packets_;
    int connections_ = 0;
    int ended_ = 0;

    // One connection's state, the serving thread's own.
    struct Connection {
        int fd = -1;
        std::vector<uint8_t> in;
        std::multimap<Clock::time_point, std::vector<uint8_t>> due;
    };
    void answer(Connection& link, double seconds, std::vector<uint8_t> bytes);
    void handle(Connection& link, const std::vector<uint8_t>& p, size_t head);
    void take_packets(Connection& link);
    bool serve_connection(Connection& link);
    void serve();
};

}  // namespace e2e
