// End-to-end fixtures: a real mosquitto broker on a free loopback port, the
// real sweepnode program with its console, and a libmosquitto peer standing
// in for the back end. Every fixture stops what it started when destroyed.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;
struct sockaddr_in;

namespace e2e {

// Starts `argv` with the given descriptors as its standard input, output and
// error, default signal handling, nothing blocked, in a process group of its own.
pid_t spawn(const std::vector<std::string>& argv, int in, int out, int err);
// The status of `pid` once it has ended within `seconds`, else -1.
int reap(pid_t pid, double seconds);

// A TCP port on 127.0.0.1 that nothing listens on right now.
uint16_t free_port();
// The address 127.0.0.1:`port`.
sockaddr_in loopback(uint16_t port);
// Whole contents of a file, empty when it cannot be read.
std::string read_file(const std::string& path);

struct BrokerOptions {
    bool allowAnonymous = true;
    // Every packet in the broker's log (log_type all).
    bool logAll = false;
    // Further lines for the generated configuration.
    std::string extraConfig;
};

// mosquitto with a generated configuration in a private temporary directory.
class Broker {
public:
    explicit Broker(BrokerOptions options = {});
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    uint16_t port() const { return port_; }
    // "127.0.0.1:PORT", the form of sweepnode's --broker.
    std::string address() const;
    // The broker's log so far.
    std::string log() const;
    bool running() const { return pid_ > 0; }
    // Stops the broker (its clients see the connection end); start() brings
    // it back on the same port.
    void stop();
    void start();

private:
    BrokerOptions options_;
    std::string dir_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
    bool launch();
};

// Output collected from one descriptor by a reader thread.
class Capture {
public:
    explicit Capture(int fd);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::string text() const;
    // Waits until `text` appears at or after the cursor; on success the
    // cursor moves past it. False after `seconds` of real time or at end of output.
    bool wait_for(const std::string& text, double seconds);
    // Waits until the descriptor has reached its end.
    void wait_end(double seconds);
    // Moves the cursor to the end of what has arrived.
    void skip();
    // Occurrences of `text` in everything so far.
    size_t count(const std::string& text) const;

private:
    int fd_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string text_;
    size_t cursor_ = 0;
    bool ended_ = false;
    std::thread reader_;
    void run();
};

struct NodeOptions {
    // The console on a pseudo-terminal instead of pipes.
    bool terminal = false;
};

// The real sweepnode program. Its console (standard output) and its
// standard error are captured; it is killed when the fixture goes.
class NodeProcess {
public:
    explicit NodeProcess(const std::vector<std::string>& args, NodeOptions options = {});
    ~NodeProcess();
    NodeProcess(const NodeProcess&) = delete;
    NodeProcess& operator=(const NodeProcess&) = delete;

    // Arguments that point a node at `broker`, with a time scale.
    static std::vector<std::string> args_for(const Broker& broker, double timeScale,
                                             const std::vector<std::string>& more = {});

    Capture& console() { return *console_; }
    Capture& errors() { return *errors_; }
    bool wait_for(const std::string& text, double seconds) { return console_->wait_for(text, seconds); }
    std::string output() const { return console_->text(); }

    // Bytes to the node's console input.
    void send(const std::string& bytes);
    void signal(int sig);
    void press_sw2();
    void press_sw3();
    // Kills the program and reaps it; returns its wait status.
    int kill();
    // Waits for the program to end by itself; its wait status, or -1 on time-out.
    int wait_exit(double seconds);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    pid_t group_ = -1;
    int input_ = -1;
    std::unique_ptr<Capture> console_;
    std::unique_ptr<Capture> errors_;
};

struct PeerMessage {
    std::string topic;
    std::string payload;
    int qos = 0;
    bool retain = false;
};

// A back-end client over libmosquitto (MQTT 3.1.1) with its own network thread.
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
