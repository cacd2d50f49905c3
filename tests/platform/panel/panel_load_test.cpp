// What many pages, slow clients and a page that never reads cost the
// panel: its page, buttons and console input stay served, the node's jobs
// print as without them, and each such client is ended.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "panel_http.h"
#include "panel_story.h"
#include "tests/support/poll.h"

namespace {

using namespace std::chrono_literals;
using namespace panel_http;
using panel_story::job_sections;
using panel_story::PanelStory;
using suite::WAIT;

constexpr int STREAMS_MOST = 16;
const char BUSY[] = "too many pages open, try again later\n";

// The answer to `head` followed by `trickled` at one byte a second, or what
// came when the panel ended the connection; "timed out" after `seconds`.
std::string trickle(uint16_t port, const std::string& head, const std::string& trickled, double seconds) {
    int fd = connect_to(port);
    send_all(fd, head);
    std::string answer;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (size_t sent = 0; std::chrono::steady_clock::now() < end;) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 1000) > 0) {
            char buf[4096];
            ssize_t n = recv(fd, buf, sizeof(buf), 0);
            if (n <= 0) break;
            answer.append(buf, size_t(n));
            continue;
        }
        if (sent < trickled.size()) send_all(fd, trickled.substr(sent++, 1));
    }
    bool ended = std::chrono::steady_clock::now() < end;
    close(fd);
    return ended ? answer : "timed out";
}

class PanelLoad : public PanelStory {
protected:
    std::string own() const { return "127.0.0.1:" + std::to_string(port()); }
};

// Clients that send nothing, send their headers or their body at a byte a
// second, or stop short of the body they announced are ended within a few
// seconds; none of them presses anything.
TEST_F(PanelLoad, EndsClientsThatAreIdleOrSlow) {
    start_panel();
    ASSERT_TRUE(serving());
    const std::string press = request("POST /press/sw2", own(), "", std::string(100, 'x'));
    const std::string pressHead = press.substr(0, press.find("\r\n\r\n") + 4);
    struct Case {
        const char* what;
        std::string head, trickled;
        int status;
        std::string body;  // the panel's own answers
    } cases[] = {
        {"idle", "", "", -1, ""},
        {"headers at a byte a second", "", press, 400, ""},
        {"body at a byte a second", pressHead, std::string(100, 'x'), 408, "body incomplete or too slow\n"},
        {"body short of its length", pressHead + "xyz", "", 408, "body incomplete or too slow\n"},
    };
    std::vector<std::string> answers(std::size(cases));
    std::vector<std::thread> clients;
    for (size_t i = 0; i < std::size(cases); i++)
        clients.emplace_back([&, i] { answers[i] = trickle(port(), cases[i].head, cases[i].trickled, WAIT); });
    for (std::thread& t : clients) t.join();
    for (size_t i = 0; i < std::size(cases); i++) {
        EXPECT_EQ(status_in(answers[i]), cases[i].status) << cases[i].what << ": " << answers[i];
        if (cases[i].status != 400) {
            EXPECT_EQ(body_of(answers[i]), cases[i].body) << cases[i].what;
        }
    }
    EXPECT_EQ(traced_presses(0), 0u);
}

// Clients that hold a connection each and send a request's headers at one
// byte a second, connecting again whenever the panel ends one.
class SlowClients {
public:
    SlowClients(uint16_t port, int n) : port_(port), fds_(size_t(n), -1) {
        thread_ = std::thread([this] { run(); });
    }
    ~SlowClients() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_) close(fd);
    }
    int ended() const { return ended_; }

private:
    uint16_t port_;
    std::vector<int> fds_;
    std::vector<size_t> sent_ = std::vector<size_t>(fds_.size());
    std::atomic<bool> stop_{false};
    std::atomic<int> ended_{0};
    std::thread thread_;
    void run() {
        const std::string r = request("GET /", "127.0.0.1:" + std::to_string(port_));
        for (int tick = 0; !stop_; tick++, std::this_thread::sleep_for(100ms)) {
            for (size_t i = 0; i < fds_.size(); i++) {
                pollfd p{fds_[i], POLLIN, 0};
                if (fds_[i] >= 0 && poll(&p, 1, 0) > 0) {
                    close(fds_[i]);
                    fds_[i] = -1;
                    ended_++;
                }
                if (fds_[i] < 0) {
                    fds_[i] = connect_to(port_);
                    sent_[i] = 0;
                }
                if (tick % 10 == 0 && sent_[i] < r.size()) send_all(fds_[i], r.substr(sent_[i]++, 1));
            }
        }
    }
};

// Push channels opened at once: the first STREAMS_MOST are kept open and
// read to the end; the others' answers are kept.
class Streams {
public:
    Streams(uint16_t port, int n) {
        for (int i = 0; i < n; i++) {
            int fd = connect_to(port);
            timeval patience{time_t(WAIT), 0};  // a panel that answers nothing fails the test
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof(patience));
            send_all(fd, request("GET /events", "127.0.0.1:" + std::to_string(port)));
            std::string head;
            char c;
            while (head.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) head += c;
            if (status_in(head) == 200) {
                open_.push_back(fd);
                continue;
            }
            refused.push_back(head + body_rest(fd));
            close(fd);
        }
        got_ = std::vector<std::atomic<size_t>>(open_.size());
        reader_ = std::thread([this] { read(); });
    }
    ~Streams() {
        stop_ = true;
        reader_.join();
        for (int fd : open_) close(fd);
    }
    size_t open() const { return open_.size(); }
    // How many of the open ones have brought something since they opened.
    size_t fed() const {
        size_t n = 0;
        for (const auto& g : got_) n += g > 0;
        return n;
    }
    std::vector<std::string> refused;  // whole answers

private:
    std::vector<int> open_;
    std::vector<std::atomic<size_t>> got_;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    static std::string body_rest(int fd) {
        std::string rest;
        char buf[4096];
        for (ssize_t n; (n = recv(fd, buf, sizeof(buf), 0)) > 0;) rest.append(buf, size_t(n));
        return rest;
    }
    void read() {
        std::vector<pollfd> polls;
        for (int fd : open_) polls.push_back({fd, POLLIN, 0});
        char buf[65536];
        while (!stop_) {
            if (poll(polls.data(), polls.size(), 100) <= 0) continue;
            for (size_t i = 0; i < polls.size(); i++) {
                if (!(polls[i].revents & POLLIN)) continue;
                ssize_t n = recv(polls[i].fd, buf, sizeof(buf), 0);
                if (n > 0) got_[i] += size_t(n);
            }
        }
    }
};

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// With 50 slow clients and 100 push channels asked for, the page, a button
// and the console's input answer within a second each, and a scan job
// prints what it prints without a panel. Kernel time as real time: the job
// ends long before the first timed announce.
class LoadedPanel : public PanelLoad {
protected:
    double scale() const override { return 1; }
};

TEST_F(LoadedPanel, ServesThePageButtonsAndInputAndLeavesTheJobAlone) {
    const std::vector<std::string> job{"scan", "--fmin", "157000000", "--fmax", "1100000000", "--nsamples", "4096"};
    start();
    ASSERT_TRUE(serving());
    ASSERT_EQ(ctl(job).status, 0);
    ASSERT_TRUE(shows("About to send payload to queue...\n\r"));
    const std::vector<std::string> without = job_sections(node->output());
    node.reset();

    start_panel();
    ASSERT_TRUE(serving());
    SlowClients slow(port(), 50);
    Streams streams(port(), 100);
    EXPECT_EQ(streams.open(), size_t(STREAMS_MOST));
    ASSERT_EQ(streams.refused.size(), size_t(100 - STREAMS_MOST));
    for (const std::string& answer : streams.refused) {
        EXPECT_EQ(status_in(answer), 503);
        EXPECT_NE(answer.find("\r\nRetry-After: 5\r\n"), std::string::npos) << answer;
        EXPECT_EQ(body_of(answer), BUSY);
    }

    e2e::ProgramResult scan = ctl(job);
    EXPECT_EQ(scan.status, 0) << scan.err;
    ASSERT_TRUE(shows("About to send payload to queue...\n\r"));
    EXPECT_EQ(job_sections(node->output()), without);

    // Over more than the slow clients' allowance, so that some are ended
    // and come again meanwhile.
    const int rounds = 7;
    for (int i = 0; i < rounds; i++) {
        struct {
            std::string request;
            int status;
        } asks[] = {{request("GET /", own()), 200},
                    {request("POST /press/sw2", own(), "http://" + own()), 204},
                    {request("POST /console", own(), "", " "), 204}};
        for (const auto& ask : asks) {
            auto t = std::chrono::steady_clock::now();
            EXPECT_EQ(status_of(port(), ask.request), ask.status) << ask.request;
            EXPECT_LT(seconds_since(t), 1.0) << ask.request;
        }
        std::this_thread::sleep_for(1s);
    }
    EXPECT_GT(slow.ended(), 0);
    EXPECT_EQ(streams.fed(), size_t(STREAMS_MOST));
    EXPECT_TRUE(e2e::poll_until([&] { return traced_presses(0) == size_t(rounds); }, WAIT));
}

// A page with a small window that never reads is dropped once its
// connection has taken nothing for 30 s of kernel time, holding no more
// than a bounded backlog meanwhile; a page that reads keeps its channel
// and gets every byte.
TEST_F(PanelLoad, DropsAPageThatTakesNothing) {
    start_panel();
    ASSERT_TRUE(serving());
    int stalled = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int small = 16 * 1024;
    setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
    sockaddr_in a = e2e::loopback(port());
    ASSERT_EQ(connect(stalled, (sockaddr*)&a, sizeof(a)), 0);
    send_all(stalled, request("GET /events", own()));
    EventStream healthy(port());
    std::atomic<bool> done{false};
    std::thread reader([&] { healthy.read_until([&] { return done.load(); }, 300); });
    for (int i = 0; i < 2; i++) {
        ASSERT_EQ(ctl({"scan", "--fmin", "157000000", "--fmax", "1100000000", "--nsamples", "4096"}).status, 0);
        ASSERT_TRUE(shows("About to send payload to queue...\n\r"));
    }
    // Its window filled in the jobs; 30 s of kernel time after them it is
    // dropped, which it sees once it reads.
    const uint64_t jobsDone = healthy.t;
    ASSERT_TRUE(e2e::poll_until([&] { return healthy.t > jobsDone + 31000; }, WAIT));

    size_t got = 0;
    bool ended = false;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(WAIT);
    while (!ended && std::chrono::steady_clock::now() < end) {
        pollfd p{stalled, POLLIN, 0};
        char buf[65536];
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t n = recv(stalled, buf, sizeof(buf), 0);
        ended = n <= 0;
        got += n > 0 ? size_t(n) : 0;
    }
    close(stalled);
    EXPECT_TRUE(ended) << got << " bytes";
    EXPECT_LT(got, 256u * 1024) << "bytes held for a page that took nothing";

    done.store(true);
    reader.join();
    ASSERT_TRUE(healthy.read_until([&] { return healthy.console.size() >= node->output().size(); }, WAIT));
    EXPECT_EQ(healthy.connections, 1);
    EXPECT_EQ(healthy.console, node->output());
}

}  // namespace
