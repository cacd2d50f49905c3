/*
 * Forwards TCP bytes between clients and the broker on a single pump thread that polls the
 * listener, a wake pipe and both sockets of each link. Callers only change flags or read counters
 * under the mutex, and write to the pipe when the pump has to act on a change. While holding,
 * client bytes collect in their link's buffer, whereas broker bytes still go straight through. The
 * pump alone adds and removes links until the destructor has joined it.
 */
#include "relay.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "tests/support/broker.h"
#include "tests/support/poll.h"

namespace {

bool send_all(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        // send may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error return instead of a SIGPIPE that would kill the test process.
        ssize_t n = send(fd, bytes, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes += n;
        size -= (size_t)n;
    }
    return true;
}

// Wakes the pump thread out of its wait.
void nudge(int fd) {
    char x = 'x';
    while (write(fd, &x, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace

Relay::Relay(uint16_t brokerPort) : brokerPort_(brokerPort) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = e2e::loopback(0);
    bind(listener_, (sockaddr*)&a, sizeof(a));
    listen(listener_, 8);
    socklen_t len = sizeof(a);
    // Binding to port 0 let the kernel choose, so the real port has to be read back.
    getsockname(listener_, (sockaddr*)&a, &len);
    port_ = ntohs(a.sin_port);
    pipe2(wake_, O_CLOEXEC);
    // Started last, because the pump uses the listener and the pipe at once.
    pump_ = std::thread([this] { run(); });
}

Relay::~Relay() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    // The pump waits without a timeout, so without this byte the join could hang. Descriptors are
    // closed only after it has ended.
    nudge(wake_[1]);
    pump_.join();
    for (Link& link : links_) {
        close(link.client);
        close(link.broker);
    }
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

std::string Relay::address() const { return "127.0.0.1:" + std::to_string(port_); }

void Relay::hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = true;
}

void Relay::release() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = false;
    }
    // Kept bytes must go out even if no socket has traffic to end the wait.
    nudge(wake_[1]);
}

size_t Relay::held() {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t bytes = 0;
    for (const Link& link : links_) bytes += link.kept.size();
    return bytes;
}

bool Relay::wait_held(size_t bytes, double seconds) {
    // The lock is taken anew for each check, so the pump can add bytes in between.
    return e2e::poll_until([&] { return held() >= bytes; }, seconds);
}

void Relay::accept_link() {
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    int broker = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = e2e::loopback(brokerPort_);
    if (connect(broker, (sockaddr*)&a, sizeof(a)) != 0) {
        // With no broker to reach, the client sees its connection close.
        close(client);
        close(broker);
        return;
    }
    links_.push_back({client, broker, ""});
}

bool Relay::from_client(Link& link) {
    char buf[4096];
    ssize_t n = recv(link.client, buf, sizeof(buf), 0);
    if (n <= 0) return false;
    if (!holding_) return send_all(link.broker, buf, (size_t)n);
    link.kept.append(buf, (size_t)n);
    return true;
}

bool Relay::from_broker(Link& link) {
    char buf[4096];
    ssize_t n = recv(link.broker, buf, sizeof(buf), 0);
    return n > 0 && send_all(link.client, buf, (size_t)n);
}

void Relay::flush(Link& link) {
    if (holding_ || link.kept.empty()) return;
    send_all(link.broker, link.kept.data(), link.kept.size());
    link.kept.clear();
}

// One thread moves every byte, under the lock except while it waits.
void Relay::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
        for (const Link& link : links_) {
            fds.push_back({link.client, POLLIN, 0});
            fds.push_back({link.broker, POLLIN, 0});
        }
        // Callers can change the flags during the wait, but links_ stays as it was, so the indices
        // into fds still match.
        lock.unlock();
        poll(fds.data(), fds.size(), -1);
        lock.lock();
        if (fds[0].revents) {
            char drain[64];
            if (read(wake_[0], drain, sizeof(drain)) < 0) continue;
        }
        for (size_t i = 0; i < links_.size(); i++) {
            Link& link = links_[i];
            // Flushing before reading keeps the order: older kept bytes leave ahead of new ones.
            flush(link);
            // Link i owns entries 2 + 2i and 3 + 2i, after the pipe and listener: link 1 has 4 and
            // 5.
            bool open = (!fds[2 + 2 * i].revents || from_client(link)) &&
                        (!fds[3 + 2 * i].revents || from_broker(link));
            if (open) continue;
            close(link.client);
            close(link.broker);
            link.client = -1;
        }
        std::erase_if(links_, [](const Link& link) { return link.client < 0; });
        // Accepted after the loop, since a new link has no entries in this round's fds.
        if (fds[1].revents) accept_link();
    }
}
