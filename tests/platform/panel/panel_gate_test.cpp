// What the panel refuses, and what a page that stops reading costs: nothing
// on the console.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "panel_http.h"
#include "panel_story.h"
#include "tests/support/poll.h"

namespace {

using panel_story::job_sections;
using panel_story::PanelStory;
using suite::WAIT;
using namespace panel_http;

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
        {request("POST /broker/cut", me, "http://evil.example"), 403},
        {request("POST /ap/off", "evil.example:" + std::to_string(port())), 403},
        {request("GET /leds", me, "http://evil.example"), 403},
        {request("GET /heap", "rebound.example:" + std::to_string(port())), 403},
        {request("GET /link", other), 403},
        {request("POST /broker/heal", me, "", std::string(4097, 'x')), 413},
        {request("GET /broker/cut", me), 405},
        {request("POST /leds", me), 405},
        {request("GET /ap", me), 404},
        {request("POST /press/sw2", me, "http://" + me, std::string(4097, 'x')), 413},
        {request("POST /press/sw3", me, "", std::string(1 << 20, 'x')), 413},
        {request("GET /press/sw2", me), 405},
        {request("POST /", me), 405},
        {request("GET /nowhere", me), 404},
        {request("GET /panel.js/", me), 404},
    };
    for (const Case& c : cases) EXPECT_EQ(status_of(port(), c.request), c.status) << c.request.substr(0, 200);
    EXPECT_EQ(traced_presses(0) + traced_presses(1), 0u);
    std::string link = body_of(answer_of(port(), request("GET /link", me)));
    EXPECT_NE(link.find("\"ap\":\"on\",\"broker\":\"healed\",\"joined\":true,\"connected\":true}"),
              std::string::npos)
        << link;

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
