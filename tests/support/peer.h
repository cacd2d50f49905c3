// A back-end client over libmosquitto (MQTT 3.1.1) with its own network
// thread, standing in for the back end or for a node.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace e2e {

struct PeerMessage {
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retain = false;
};

class Peer {
public:
    explicit Peer(uint16_t port, const std::string& clientId = "");
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool connected() const { return connected_; }
    // Subscribes and waits for the SUBACK.
    bool subscribe(const std::string& topic, int qos = 2);
    // Publishes and waits for the broker's acknowledgement (QoS 1 and 2).
    bool publish(const std::string& topic, const std::string& payload, int qos = 1,
                 bool retain = false);
    // The next message received on `topic` (removed from the inbox), or none
    // within `seconds` of real time.
    std::optional<PeerMessage> next(const std::string& topic, double seconds);
    // Messages received on `topic` and not taken yet.
    size_t pending(const std::string& topic);

private:
    struct mosquitto* mosq_ = nullptr;
    std::atomic<bool> connected_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<PeerMessage> inbox_;
    std::vector<int> acked_;
    bool wait_ack(int mid, double seconds);
    static void on_connect(struct mosquitto*, void* self, int rc);
    static void on_message(struct mosquitto*, void* self, const struct mosquitto_message* m);
    static void on_ack(struct mosquitto*, void* self, int mid);
    static void on_subscribe(struct mosquitto*, void* self, int mid, int count, const int* granted);
};

}  // namespace e2e
