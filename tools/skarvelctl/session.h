// One MQTT 3.1 client session with the broker, driven from the calling
// thread: every wait runs the network loop itself.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli.h"

struct mosquitto;
struct mosquitto_message;

namespace skarvelctl {

using Clock = std::chrono::steady_clock;

struct Message {
    std::string topic;
    std::string payload;
    bool retained = false;
};

// SIGINT and SIGTERM end the waits of every session; commands then finish
// as they see fit.
void stop_on_signals();
bool stop_requested();

class Session {
public:
    // Connects and waits for the broker's acceptance.
    static std::unique_ptr<Session> open(const BrokerAddress& broker, std::string* error);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Each returns once the broker has acknowledged (QoS 2 throughout).
    bool subscribe(const std::vector<std::string>& topics, std::string* error);
    bool publish(const std::string& topic, const std::string& payload, std::string* error);

    // The next message received before `deadline`. Nothing when the
    // deadline passes, a signal asks to stop, or (with `error` set) the
    // connection is lost.
    std::optional<Message> next(Clock::time_point deadline, std::string* error);

private:
    explicit Session(const BrokerAddress& broker);
    template <class Done>
    bool serve(Done done, Clock::time_point deadline, const char* waiting_for, std::string* error);

    static void on_connect(mosquitto*, void* self, int rc);
    static void on_disconnect(mosquitto*, void* self, int rc);
    static void on_subscribe(mosquitto*, void* self, int mid, int count, const int* granted);
    static void on_publish(mosquitto*, void* self, int mid);
    static void on_message(mosquitto*, void* self, const mosquitto_message* m);

    mosquitto* mosq_ = nullptr;
    std::string name_;  // "broker HOST:PORT", for messages
    int connack_ = -1;
    bool lost_ = false;
    // Message ids the broker has answered and no wait has taken yet: ids
    // come round again after 65535 requests.
    std::set<int> acknowledged_;
    std::set<int> refused_;
    std::deque<Message> inbox_;
};

}  // namespace skarvelctl
