/*
 * Speaks HTTP to the panel over plain loopback sockets, so that tests control each header and see
 * the raw answer. For single requests, answer_of() sends what request() built and reads until the
 * panel closes; status_in() and body_of() take the answer apart. EventStream keeps its connection
 * open instead: read_some() gathers bytes in raw_, and take_events() cuts whole events from them
 * and updates the console text, time, missed count and last id.
 */
#include "panel_http.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "json.h"
#include "tests/support/broker.h"

namespace panel_http {

// The caller owns the returned descriptor; -1 means no connection.
int connect_to(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = e2e::loopback(port);
    if (connect(fd, (sockaddr*)&a, sizeof(a)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool send_all(int fd, const std::string& bytes) {
    for (size_t done = 0; done < bytes.size();) {
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer
        // an error here instead of a SIGPIPE that would end the test process.
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

std::string request(const std::string& line, const std::string& host, const std::string& origin,
                    const std::string& body) {
    std::string r = line + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    if (!origin.empty()) r += "Origin: " + origin + "\r\n";
    // A POST states its length even when empty, as "Content-Length: 0".
    if (!body.empty() || line.rfind("POST", 0) == 0) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

std::string answer_of(uint16_t port, const std::string& request) {
    int fd = connect_to(port);
    if (fd < 0) return "";
    // The result is not looked at: a panel that refuses a large body early may still have sent an
    // answer worth reading.
    send_all(fd, request);
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = recv(fd, buf, sizeof(buf), 0)) > 0;) answer.append(buf, size_t(n));
    close(fd);
    return answer;
}

std::string body_of(const std::string& answer) {
    size_t at = answer.find("\r\n\r\n");
    return at == std::string::npos ? "" : answer.substr(at + 4);
}

int status_in(const std::string& answer) {
    int status = -1;
    // Text that is no HTTP/1.x status line leaves the -1 in place.
    std::sscanf(answer.c_str(), "HTTP/1.%*d %d", &status);
    return status;
}

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string decoded(const std::string& b64) {
    std::string out;
    uint32_t bits = 0;
    int count = 0;
    for (char ch : b64) {
        const char* at = std::strchr(kAlphabet, ch);
        if (ch == '=' || !at) break;
        bits = bits << 6 | uint32_t(at - kAlphabet);
        // Each character adds six bits, and a byte goes out once eight are there. "TWE=" gives 'M'
        // after "TW" with four bits left, 'a' after "E", and stops at '='.
        if ((count += 6) >= 8) out += char((bits >> (count -= 8)) & 0xFF);
    }
    return out;
}

}  // namespace

EventStream::~EventStream() { close(fd_); }

void EventStream::connect() {
    if (fd_ >= 0) close(fd_);
    fd_ = connect_to(port_);
    std::string r = request("GET /events", "127.0.0.1:" + std::to_string(port_));
    // The request ends in an empty line; inserting two bytes before its end puts the header ahead
    // of that line.
    if (!lastId_.empty()) r.insert(r.size() - 2, "Last-Event-ID: " + lastId_ + "\r\n");
    send_all(fd_, r);
    // Half an event from the old connection would otherwise run into the new answer's header.
    raw_.clear();
    connections++;
}

bool EventStream::read_some() {
    pollfd p{fd_, POLLIN, 0};
    // A quiet 100 ms is no failure; false is kept for a connection that ended or broke.
    if (poll(&p, 1, 100) <= 0) return true;
    char buf[65536];
    ssize_t n = recv(fd_, buf, sizeof(buf), 0);
    if (n <= 0) return false;
    raw_.append(buf, size_t(n));
    take_events();
    return true;
}

void EventStream::take_events() {
    if (raw_.rfind("HTTP/", 0) == 0) {
        size_t body = raw_.find("\r\n\r\n");
        if (body == std::string::npos) return;
        raw_.erase(0, body + 4);
    }
    size_t end;
    // An event without its closing blank line stays in raw_ until more bytes come.
    while ((end = raw_.find("\n\n")) != std::string::npos) {
        std::string event = raw_.substr(0, end);
        raw_.erase(0, end + 2);
        size_t id = event.rfind("id: ", 0) == 0 ? 4 : event.find("\nid: ");
        if (id != std::string::npos) {
            size_t from = id == 4 ? 4 : id + 5;
            lastId_ = event.substr(from, event.find('\n', from) - from);
        }
        size_t data = event.find("data: ");
        // An event without data has still had its id recorded above.
        if (data == std::string::npos) continue;
        std::string why;
        auto v = skarvelctl::json::parse(event.substr(data + 6), &why);
        ASSERT_TRUE(v) << why;
        if (const auto* c = v->member("console")) console += decoded(c->text);
        t = uint64_t(v->member("t")->number);
        // Assigned, not added up, as the number sent is taken as a running total.
        missed = missedBefore_ + uint64_t(v->member("missed")->number);
    }
}

}  // namespace panel_http
