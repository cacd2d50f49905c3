// What a scenario runs against: a broker (its own, or one given), a node
// with its panel on a free port, an MQTT client that hears every topic from
// before the node starts, and the panel's event stream, which carries the
// console, the LEDs, the heap and the kernel time.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

struct mosquitto;

namespace sweeprun {

struct Places {
    std::string node;          // the sweepnode program
    std::string broker;        // HOST:PORT, or empty to start one
    std::string brokerScript;  // what starts one
};

struct Delivery {
    std::string topic, payload;
};

// What has been seen so far; read under Rig::lock().
struct Seen {
    std::string console;
    std::vector<Delivery> deliveries;
    std::map<std::string, int> leds;  // D5, D6, D7 -> level
    uint64_t kernelMs = 0;            // the stream's last time
    std::chrono::steady_clock::time_point kernelAt{};
    bool nodeGone = false;
    std::string fault;  // why the rig stopped working
};

class Rig {
public:
    ~Rig();
    // Starts everything; false with `error` when something would not start.
    bool start(const Places& places, const std::vector<std::string>& nodeArgs, std::string* error);

    std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(m_); }
    const Seen& seen() const { return seen_; }
    // The kernel time now, from the stream's last time and the time scale.
    uint64_t now_ms(const std::unique_lock<std::mutex>&) const;
    // Waits under `l` until `done` holds, the kernel time reaches
    // `untilMs`, or the node or the stream is gone; true when `done` held.
    bool wait(std::unique_lock<std::mutex>& l, uint64_t untilMs, const std::function<bool()>& done);

    // A request to the panel's control port; its HTTP status, or -1 when
    // it could not be sent, and the body of its answer in `answer`.
    int request(const std::string& method, const std::string& path, const std::string& body,
                std::string* answer = nullptr);
    bool publish(const std::string& topic, const std::string& payload, int qos, std::string* error);
    // The last lines of the node's standard error.
    std::string errors();

private:
    void stream();
    void take(const std::string& json);
    void drain_errors();

    std::mutex m_;
    std::condition_variable changed_;
    Seen seen_;
    double scale_ = 1;
    std::string brokerDir_;
    pid_t brokerPid_ = -1, nodePid_ = -1;
    int nodeInput_ = -1, nodeErrors_ = -1;
    std::string errors_;
    uint16_t panelPort_ = 0;
    int streamFd_ = -1;
    mosquitto* mqtt_ = nullptr;
    std::thread streamThread_, errorThread_;
public:
    // For the MQTT client's callbacks.
    void delivered(Delivery d);
    void subscribed();
private:
    bool subscribedOk_ = false;
};

}  // namespace sweeprun
