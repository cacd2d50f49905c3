// What the panel refuses, and what a page that stops reading costs: nothing
// on the console.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "json.h"
#include "panel_story.h"
#include "tests/support/poll.h"

namespace {

using panel_story::PanelStory;
using suite::WAIT;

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
        ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

// The status of the answer to one request on a connection of its own; -1
// when none came.
int status_of(uint16_t port, const std::string& request) {
    int fd = connect_to(port);
    if (fd < 0) return -1;
    send_all(fd, request);
    std::string answer;
    char buf[4096];
    for (ssize_t n; (n = recv(fd, buf, sizeof(buf), 0)) > 0;) answer.append(buf, size_t(n));
    close(fd);
    int status = -1;
    std::sscanf(answer.c_str(), "HTTP/1.%*d %d", &status);
    return status;
}

std::string request(const std::string& line, const std::string& host, const std::string& origin = "",
                    const std::string& body = "") {
    std::string r = line + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
    if (!origin.empty()) r += "Origin: " + origin + "\r\n";
    if (!body.empty() || line.rfind("POST", 0) == 0) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

class PanelGate : public PanelStory {
protected:
    std::string own() const { return "127.0.0.1:" + std::to_string(port()); }
};

// Other sites, rebound names and wrong ports are refused before anything
// happens; so are oversized bodies, unknown paths and wrong methods.
TEST_F(PanelGate, RefusesWhatIsNotItsOwnAndPressesNothing) {
    start_panel();
    ASSERT_TRUE(serving());
    const std::string me = own(), other = "127.0.0.1:" + std::to_string(port() + 1);
    struct Case {
        std::string request;
        int status;
    } cases[] = {
        {request("POST /press/sw2", me, "http://evil.example"), 403},
        {request("POST /press/sw3", me, "null"), 403},
        {request("POST /press/sw3", me, "http://" + other), 403},
        {request("POST /press/sw2", "evil.example:" + std::to_string(port())), 403},
        {request("POST /press/sw2", other), 403},
        {request("POST /press/sw2", ""), 403},
        {request("POST /console", "evil.example", "", "x\r"), 403},
        {request("GET /events", "rebound.example:" + std::to_string(port())), 403},
        {request("GET /", "evil.example"), 403},
        {request("POST /press/sw2", me, "http://" + me, std::string(4097, 'x')), 413},
        {request("POST /press/sw3", me, "", std::string(1 << 20, 'x')), 413},
        {request("GET /press/sw2", me), 405},
        {request("POST /", me), 405},
        {request("GET /nowhere", me), 404},
        {request("GET /panel.js/", me), 404},
    };
    for (const Case& c : cases) EXPECT_EQ(status_of(port(), c.request), c.status) << c.request.substr(0, 200);
    EXPECT_EQ(traced_presses(0) + traced_presses(1), 0u);

    // Its own page, by either name of the loopback address, is served.
    EXPECT_EQ(status_of(port(), request("GET /", me)), 200);
    EXPECT_EQ(status_of(port(), request("GET /panel.css", "localhost:" + std::to_string(port()))), 200);
    EXPECT_EQ(status_of(port(), request("POST /press/sw2", me, "http://" + me, std::string(4096, 'x'))), 204);
    ASSERT_TRUE(e2e::poll_until([&] { return traced_presses(0) == 1; }, WAIT));
    EXPECT_EQ(traced_presses(1), 0u);
}

// A line longer than the limit is refused whole: the operator's prompt sees
// none of it, and the next line is taken as it stands.
TEST_F(PanelGate, OversizedInputReachesNothing) {
    start_panel({"--no-ap", "--ap", "Cafe"});
    ASSERT_TRUE(shows(suite::PROMPT));
    EXPECT_EQ(status_of(port(), request("POST /console", own(), "", "Cafe\r" + std::string(5000, 'x'))), 413);
    EXPECT_EQ(status_of(port(), request("POST /console", own(), "http://" + own(), "Cafe\r")), 204);
    ASSERT_TRUE(shows("Cafe\r\n\rTrying to connect to AP: Cafe ...\n\r"));
    std::string out = node->output();
    EXPECT_EQ(out.substr(out.find(suite::PROMPT) + suite::PROMPT.size(), 4), "Cafe");
}

// --- A page that stops reading ------------------------------------------

// The events of one push channel read straight from its socket. Like a
// browser's event source it connects again when the panel ends the
// connection (it does after a long stall), telling the last event it saw.
class EventStream {
public:
    explicit EventStream(uint16_t port) : port_(port) { connect(); }
    ~EventStream() { close(fd_); }
    // Reads until `done` holds or `seconds` pass; false at a time-out.
    template <typename Done>
    bool read_until(Done done, double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) continue;
            char buf[65536];
            ssize_t n = recv(fd_, buf, sizeof(buf), 0);
            if (n <= 0) {
                missedBefore_ = missed;
                connect();
                continue;
            }
            raw_.append(buf, size_t(n));
            take_events();
        }
        return true;
    }
    std::string console;  // every console byte the stream brought, in order
    uint64_t missed = 0;  // what the panel says this page missed, over its connections
    int connections = 0;

private:
    uint16_t port_;
    int fd_ = -1;
    std::string raw_, lastId_;
    uint64_t missedBefore_ = 0;
    void connect() {
        if (fd_ >= 0) close(fd_);
        fd_ = connect_to(port_);
        std::string r = request("GET /events", "127.0.0.1:" + std::to_string(port_));
        if (!lastId_.empty()) r.insert(r.size() - 2, "Last-Event-ID: " + lastId_ + "\r\n");
        send_all(fd_, r);
        raw_.clear();
        connections++;
    }
    void take_events() {
        if (raw_.rfind("HTTP/", 0) == 0) {
            size_t body = raw_.find("\r\n\r\n");
            if (body == std::string::npos) return;
            raw_.erase(0, body + 4);
        }
        size_t end;
        while ((end = raw_.find("\n\n")) != std::string::npos) {
            std::string event = raw_.substr(0, end);
            raw_.erase(0, end + 2);
            size_t id = event.rfind("id: ", 0) == 0 ? 4 : event.find("\nid: ");
            if (id != std::string::npos) {
                size_t from = id == 4 ? 4 : id + 5;
                lastId_ = event.substr(from, event.find('\n', from) - from);
            }
            size_t data = event.find("data: ");
            if (data == std::string::npos) continue;
            std::string why;
            auto v = skarvelctl::json::parse(event.substr(data + 6), &why);
            ASSERT_TRUE(v) << why;
            if (const auto* c = v->member("console")) console += decoded(c->text);
            missed = missedBefore_ + uint64_t(v->member("missed")->number);
        }
    }
    static std::string decoded(const std::string& b64) {
        std::string out;
        uint32_t bits = 0;
        int count = 0;
        for (char ch : b64) {
            const char* at = std::strchr(kAlphabet, ch);
            if (ch == '=' || !at) break;
            bits = bits << 6 | uint32_t(at - kAlphabet);
            if ((count += 6) >= 8) out += char((bits >> (count -= 8)) & 0xFF);
        }
        return out;
    }
    static constexpr const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
};

// What only the main thread prints of each scan job: from the document's
// build to its hand-over, so the sections of two runs can be compared byte
// for byte while other threads print what and when they like around them.
std::vector<std::string> job_sections(const std::string& out) {
    std::vector<std::string> sections;
    const std::string from = "Definitions done\n\r", to = "About to send payload to queue...\n\r";
    for (size_t at = out.find(from); at != std::string::npos; at = out.find(from, at + 1))
        sections.push_back(out.substr(at, out.find(to, at) - at));
    return sections;
}

class StalledPage : public PanelStory {
protected:
    // Kernel time as real time: the three jobs end long before the first
    // timed announce, so that nothing but the stall tells the runs apart. A
    // heap with room to spare: how close a document's dump comes to the
    // board's 32 KB depends on what other threads hold at that moment.
    double scale() const override { return 1; }
    const std::vector<std::string> roomy{"--heap", "65536"};

    // The console once the third job's document is built.
    std::string run_three_jobs() {
        EXPECT_TRUE(serving());
        for (int i = 0; i < 3; i++) {
            e2e::ProgramResult r = ctl({"scan", "--fmin", "157000000", "--fmax", "1100000000", "--nsamples", "4096"});
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(shows("About to send payload to queue...\n\r"));
        }
        return node->output();
    }
};

// Three jobs print more than the panel keeps while a page reads nothing:
// what the node prints of each job is the same to the byte as without a
// panel, and a page that reads gets every byte. The stalled page, reading
// again, gets the console with at most one gap, of the size it is told it
// missed (how much the sockets held for it decides whether there is one).
TEST_F(StalledPage, ChangesNoConsoleByteAndIsToldWhatItMissed) {
    start(roomy);
    std::string without = run_three_jobs();
    node.reset();

    start_panel(roomy);
    // Sockets of the usual size: a tiny window would leave the catching up
    // to the sender's zero-window probes.
    EventStream stalled(port());
    EventStream healthy(port());
    std::atomic<bool> done{false};
    std::thread reader([&] { healthy.read_until([&] { return done.load(); }, 300); });
    std::string with = run_three_jobs();
    done.store(true);
    reader.join();
    ASSERT_EQ(job_sections(with).size(), 3u);
    EXPECT_EQ(job_sections(with), job_sections(without));

    // Every byte written reaches the page that reads; the stalled one gets
    // the kept end once it reads again.
    ASSERT_TRUE(healthy.read_until([&] { return healthy.console.size() >= node->output().size(); }, WAIT));
    EXPECT_EQ(healthy.missed, 0u);
    EXPECT_EQ(healthy.console, node->output());
    ASSERT_TRUE(stalled.read_until(
        [&] { return stalled.console.size() + stalled.missed >= node->output().size(); }, WAIT));
    const std::string out = node->output(), &got = stalled.console;
    ASSERT_EQ(got.size() + stalled.missed, out.size());
    // What it got is the console with one gap: its start, then its end.
    size_t head = 0, tail = 0;
    while (head < got.size() && got[head] == out[head]) head++;
    while (tail < got.size() && got[got.size() - 1 - tail] == out[out.size() - 1 - tail]) tail++;
    EXPECT_GE(head + tail, got.size());
}

}  // namespace
