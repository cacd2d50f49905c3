/*
 * Runs mosquitto through a shell script and holds on to its process. The constructor launches it
 * with port 0, which leaves the choice of port to the script, and launch() reads the port back
 * from the script's output. A null process_ means stopped, while port_ and dir_ outlive a stop, so
 * a later start() reuses both.
 */
#include "tests/support/broker.h"

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sstream>
#include <vector>

namespace e2e {

sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

uint16_t free_port() {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    bind(s, (sockaddr*)&a, sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(s, (sockaddr*)&a, &len);
    // Closing gives the port up, so it stays free only until somebody else binds it.
    close(s);
    return ntohs(a.sin_port);
}

Broker::Broker(BrokerOptions options) : options_(std::move(options)) { launch(0); }

Broker::~Broker() { stop(); }

std::string Broker::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::string Broker::log() const { return read_file(dir_ / "broker.log"); }

// The script prints the address once mosquitto listens, or ends.
void Broker::launch(uint16_t port) {
    std::vector<std::string> argv{"/bin/sh", BROKER_SCRIPT};
    if (port != 0) argv.insert(argv.end(), {"--port", std::to_string(port)});
    argv.push_back(dir_.path());
    if (!options_.allowAnonymous) argv.push_back("allow_anonymous false");
    if (options_.logAll) argv.push_back("log_type all");
    std::istringstream extra(options_.extraConfig);
    for (std::string line; std::getline(extra, line);) argv.push_back(line);
    auto started = std::make_unique<Process>(argv);
    // Without that first line process_ stays null, and running() tells the caller that the launch
    // failed.
    if (!started->out().wait_for("\n", 30)) return;
    const std::string text = started->out().text();
    // Output ending in :41883 and a newline gives 41883, as stoi stops at the newline.
    port_ = uint16_t(std::stoi(text.substr(text.rfind(':') + 1)));
    process_ = std::move(started);
}

void Broker::stop() {
    if (!process_) return;
    process_->signal(SIGTERM);
    process_->wait(10);
    process_.reset();
}

void Broker::start() {
    if (!process_) launch(port_);
}

}  // namespace e2e
