// A real mosquitto for tests and benchmarks, started by scripts/broker.sh
// (the broker of scripts/run-node.sh too) on a free loopback port, with its
// configuration and log in a private directory.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/process.h"

namespace e2e {

// A TCP port on 127.0.0.1 that nothing listens on right now.
uint16_t free_port();
// The address 127.0.0.1:`port`.
sockaddr_in loopback(uint16_t port);

struct BrokerOptions {
    bool allowAnonymous = true;
    // Every packet in the broker's log (log_type all).
    bool logAll = false;
    // Further lines for the configuration.
    std::string extraConfig;
};

class Broker {
public:
    explicit Broker(BrokerOptions options = {});
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    uint16_t port() const { return port_; }
    // "127.0.0.1:PORT", the form of --broker.
    std::string address() const;
    // The broker's log so far.
    std::string log() const;
    bool running() const { return process_ != nullptr; }
    // Stops the broker (its clients see the connection end); start() brings
    // it back on the same port.
    void stop();
    void start();

private:
    BrokerOptions options_;
    TempDir dir_;
    uint16_t port_ = 0;
    std::unique_ptr<Process> process_;
    void launch(uint16_t port);
};

}  // namespace e2e
