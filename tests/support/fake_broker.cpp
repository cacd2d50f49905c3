/*
 * Plays a scripted MQTT broker on one background thread. serve() accepts a connection and hands it
 * to serve_connection(), which gathers bytes, has take_packets() cut them into packets and
 * handle() queue the answers by due time, and sends those when their time comes. Test threads read
 * packets_ and ended_ under m_, while a Connection belongs to the serving thread and needs no
 * lock. A byte in the stop_ pipe wakes whichever poll is waiting.
 */
#include "tests/support/fake_broker.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "tests/support/broker.h"
#include "tests/support/poll.h"

namespace e2e {
namespace {

using Clock = FakeBroker::Clock;

Clock::time_point after(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

// Milliseconds until the first of `due`, -1 when nothing is due.
template <typename Due>
int wait_ms(const Due& due) {
    if (due.empty()) return -1;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(due.begin()->first - Clock::now()).count();
    // The cast drops fractions, so one is added: 0.4 ms left waits 1 ms instead of spinning on 0.
    // An answer overdue by 5 ms gives 0, since a negative value would make poll wait without
    // limit.
    return (int)std::max<int64_t>(ms + 1, 0);
}

}  // namespace

FakeBroker::FakeBroker(Script script) : script_(std::move(script)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = loopback(0);
    bind(listener_, (sockaddr*)&a, sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(listener_, (sockaddr*)&a, &len);
    port_ = ntohs(a.sin_port);
    listen(listener_, 4);
    if (pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
    // Started last, since the thread uses the listener and the pipe; the port already listens when
    // the constructor returns.
    thread_ = std::thread([this] { serve(); });
}

// The byte is never read, so the pipe stays readable for a later poll too. The descriptors are
// closed after the join, when the thread no longer polls them.
FakeBroker::~FakeBroker() {
    (void)!write(stop_[1], "x", 1);
    thread_.join();
    for (int fd : {listener_, stop_[0], stop_[1]})
        if (fd >= 0) close(fd);
}

std::string FakeBroker::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<FakeBroker::Packet> FakeBroker::packets() {
    std::lock_guard<std::mutex> lock(m_);
    return packets_;
}

std::vector<FakeBroker::Packet> FakeBroker::packets(uint8_t type) {
    std::vector<Packet> of;
    for (const Packet& p : packets())
        if (p.bytes[0] >> 4 == type) of.push_back(p);
    return of;
}

bool FakeBroker::wait_packets(uint8_t type, size_t count, double seconds) {
    return poll_until([&] { return packets(type).size() >= count; }, seconds);
}

int FakeBroker::ended() {
    std::lock_guard<std::mutex> lock(m_);
    return ended_;
}

void FakeBroker::answer(Connection& link, double seconds, std::vector<uint8_t> bytes) {
    // Answers due at the same instant keep the order in which they were queued.
    if (seconds >= 0) link.due.emplace(after(seconds), std::move(bytes));
}

// `p` is one whole packet whose variable header starts at `head`.
void FakeBroker::handle(Connection& link, const std::vector<uint8_t>& p, size_t head) {
    // These two bytes are the packet id in SUBSCRIBE, UNSUBSCRIBE and PUBREL, but the topic length
    // in PUBLISH.
    const bool hasId = p.size() >= head + 2;
    const uint8_t hi = hasId ? p[head] : 0, lo = hasId ? p[head + 1] : 0;
    switch (p[0] >> 4) {
    case CONNECT:
        answer(link, script_.connackAfter, script_.connack);
        break;
    case PUBLISH: {
        const int qos = (p[0] >> 1) & 0x03;
        // The id follows the topic: with head 2 and a topic of 3 bytes it is at 2 + 2 + 3 = 7. QoS
        // 0 carries no id and gets no answer.
        const size_t id = head + 2 + (hasId ? (size_t)(hi << 8 | lo) : 0);
        if (qos == 0 || p.size() < id + 2) break;
        answer(link, qos == 1 ? script_.pubackAfter : script_.pubrecAfter,
               {(uint8_t)(qos == 1 ? 0x40 : 0x50), 0x02, p[id], p[id + 1]});
        break;
    }
    case PUBREL:
        answer(link, 0, {0x70, 0x02, hi, lo});
        break;
    case SUBSCRIBE: {
        // Every topic is granted the QoS it asked for.
        std::vector<uint8_t> suback = {0x90, 0x02, hi, lo};
        // An entry is a two-byte length, the topic and a QoS byte: from offset 4, a 3-byte topic
        // puts its QoS at 9. suback[1] starts at 2 for the packet id and grows by one per topic.
        for (size_t at = head + 2; at + 2 <= p.size();) {
            at += 2 + (size_t)(p[at] << 8 | p[at + 1]);
            if (at >= p.size()) break;
            suback.push_back(p[at++]);
            suback[1]++;
        }
        answer(link, script_.subackAfter, suback);
        break;
    }
    case UNSUBSCRIBE:
        answer(link, script_.unsubackAfter, {0xB0, 0x02, hi, lo});
        break;
    case PINGREQ:
        answer(link, script_.pingrespAfter, {0xD0, 0x00});
        break;
    default:
        break;
    }
}

// Takes every whole packet off the front of what has arrived.
void FakeBroker::take_packets(Connection& link) {
    std::vector<uint8_t>& in = link.in;
    for (;;) {
        size_t remaining = 0, at = 1;
        // The length comes in 7-bit groups, lowest first, with the top bit set while more follow:
        // 0xC1 0x02 is 65 + 2 * 128 = 321. An incomplete length or packet stays in the buffer for
        // the next read.
        for (int shift = 0;; shift += 7, at++) {
            if (at >= in.size()) return;
            remaining |= (size_t)(in[at] & 0x7F) << shift;
            if ((in[at] & 0x80) == 0) break;
        }
        const size_t head = at + 1;
        if (in.size() < head + remaining) return;
        std::vector<uint8_t> p(in.begin(), in.begin() + (long)(head + remaining));
        in.erase(in.begin(), in.begin() + (long)p.size());
        {
            // Noted before it is answered, so a test that sees the answer also finds the packet in
            // packets().
            std::lock_guard<std::mutex> lock(m_);
            packets_.push_back({connections_, Clock::now(), p});
        }
        handle(link, p, head);
    }
}

// False once the broker is to stop.
bool FakeBroker::serve_connection(Connection& link) {
    for (;;) {
        pollfd fds[2] = {{link.fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        poll(fds, 2, wait_ms(link.due));
        if ((fds[1].revents & POLLIN) != 0) return false;
        while (!link.due.empty() && link.due.begin()->first <= Clock::now()) {
            const std::vector<uint8_t>& bytes = link.due.begin()->second;
            (void)!send(link.fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            // bytes refers into this entry, so the entry goes only after the send.
            link.due.erase(link.due.begin());
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        uint8_t buf[4096];
        const ssize_t n = read(link.fd, buf, sizeof(buf));
        // End of stream or a read error ends this connection only; serve() then accepts the next.
        if (n <= 0) return true;
        link.in.insert(link.in.end(), buf, buf + n);
        take_packets(link);
    }
}

void FakeBroker::serve() {
    for (bool serving = true; serving;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN) != 0) return;
        Connection link;
        link.fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (link.fd < 0) continue;
        {
            std::lock_guard<std::mutex> lock(m_);
            connections_++;
        }
        serving = serve_connection(link);
        close(link.fd);
        std::lock_guard<std::mutex> lock(m_);
        ended_++;
    }
}

}  // namespace e2e
