// skarvelctl serve against three real nodes on a real broker: its routes
// and gate over plain sockets, and its page in Debian's chromium.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/platform/panel/browser.h"
#include "tests/support/e2e.h"
#include "tests/support/json_reader.h"

namespace {

using e2e::Broker;
using e2e::NodeProcess;
using e2e::Process;

constexpr double kScale = 10;  // nodes and the tool both: an announce every 0.96 s
// Seconds; an upper bound for polling, so a passing run does not sit it out.
constexpr double WAIT = 60;

struct Place {
    const char* mac_text;
    const char* mac;
    const char* latitude;
    const char* longitude;
};
// mac_text is the form the page and the routes use; the form with colons goes only into the
// settings file. The second place lies north and east of the third, which the map checks rely on.
const Place PLACES[] = {
    {"020000000001", "02:00:00:00:00:01", "59.9139", "10.7522"},
    {"020000000002", "02:00:00:00:00:02", "59.9300", "10.7800"},
    {"020000000003", "02:00:00:00:00:03", "59.9000", "10.7200"},
};

// A connected socket to the server, or -1.
int connect_to(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = e2e::loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until `enough` holds of what came or the peer closes.
std::string read_reply(int fd, const std::function<bool(const std::string&)>& enough) {
    std::string got;
    char buf[4096];
    // Ten seconds for each read, not for the whole reply: a peer that goes silent ends the loop
    // instead of hanging the test.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (!enough(got)) {
        ssize_t n = read(fd, buf, sizeof buf);
        // Close, timeout and error all end here, and the caller gets what came so far, so it must
        // check the content itself.
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    return got;
}

// One request, its whole reply.
std::string request(uint16_t port, const std::string& text) {
    int fd = connect_to(port);
    if (fd < 0) return "";
    (void)!write(fd, text.data(), text.size());
    // A condition that never holds means reading until the peer closes. Requests passed here
    // therefore carry "Connection: close"; on a connection kept open, the reply would come back
    // only after the read timeout.
    std::string reply = read_reply(fd, [](const std::string&) { return false; });
    close(fd);
    return reply;
}

int status_of(const std::string& reply) {
    // The code is the three characters after the nine of "HTTP/1.1 ", so "HTTP/1.1 204 ..." gives
    // 204; the length check keeps stoi from a line cut short. An empty or foreign reply gives -1,
    // which equals no expected status.
    return reply.size() > 12 && reply.compare(0, 9, "HTTP/1.1 ") == 0 ? std::stoi(reply.substr(9, 3)) : -1;
}

std::string body_of(const std::string& reply) {
    size_t at = reply.find("\r\n\r\n");
    return at == std::string::npos ? "" : reply.substr(at + 4);
}

// Each test gets a fresh fixture and starts the nodes and the tool it needs itself; port, url and
// own() are meaningful only after start_tool. Members are destroyed in reverse order, so the tool
// goes first, then the nodes, then the directory with their files, and the broker last.
class Serve : public ::testing::Test {
protected:
    Broker broker;
    e2e::TempDir dir;
    std::vector<std::unique_ptr<NodeProcess>> nodes;
    std::unique_ptr<Process> tool;
    uint16_t port = 0;
    std::string url;

    void start_nodes() {
        for (const Place& p : PLACES) {
            std::string file = dir / (std::string(p.mac_text) + ".conf");
            // The temporary stream is closed at the end of this statement, so the file is complete
            // before the node process starts.
            std::ofstream(file) << "mac_text = " << p.mac_text << "\nmac = " << p.mac << "\nlatitude = " << p.latitude
                                << "\nlongitude = " << p.longitude << "\n";
            nodes.push_back(std::make_unique<NodeProcess>(
                NodeProcess::args_for(broker, kScale, {"--settings", file}), e2e::Input::pipe));
        }
    }
    void start_tool(const std::vector<std::string>& more = {}) {
        // Port 0 lets the system choose a free port; the real one is read from the tool's error
        // output below.
        std::vector<std::string> args{"serve", "127.0.0.1:0", "--broker", broker.address(), "--time-scale", "10"};
        args.insert(args.end(), more.begin(), more.end());
        tool = std::make_unique<Process>(e2e::skarvelctl_argv(args));
        // The slash and line end close the address line, so waiting for them keeps the port from
        // being read half written.
        ASSERT_TRUE(tool->err().wait_for("/\n", WAIT)) << tool->err().text();
        const std::string line = tool->err().text();
        const std::string head = "serve: http://127.0.0.1:";
        ASSERT_EQ(line.rfind(head, 0), 0u) << line;
        // stoi stops at the slash after the number: "40123/" gives 40123.
        port = uint16_t(std::stoi(line.substr(head.size())));
        url = "http://127.0.0.1:" + std::to_string(port) + "/";
    }
    std::string own() { return "127.0.0.1:" + std::to_string(port); }
};

// What each request gets, the gate first.
TEST_F(Serve, AnswersEachRouteAndRefusesOtherHostsAndOrigins) {
    // Started before the table is built, since its rows use port and own(). No nodes are started
    // here, yet a scan for all of them is accepted.
    start_tool();
    const std::string big(5000, 'x');
    // In the scan rows, nsamples=400 asks for 100 readings, while 100 to 101 with both ends
    // counted is only 2 Hz, so the answer is 400. With nsamples=40 it is 10 readings over 1000 to
    // 2000, which fits.
    struct Case {
        const char* what;
        std::string method, path, host, origin, body;
        int status;
        std::string says;  // the reply's body begins so; empty: not checked
    } cases[] = {
        {"the page", "GET", "/", own(), "", "", 200, "<!doctype html>"},
        {"its script", "GET", "/serve.js", own(), "", "", 200, "// The network's page"},
        {"localhost for 127.0.0.1", "GET", "/", "localhost:" + std::to_string(port), "", "", 200, ""},
        {"the nodes", "GET", "/nodes", own(), "", "", 200, "{\"now\":"},
        {"another name", "GET", "/", "evil.example:" + std::to_string(port), "", "", 403,
         "forbidden: not this server's host or origin\n"},
        {"another port", "GET", "/", "127.0.0.1:1", "", "", 403, ""},
        {"no Host", "GET", "/", "", "", "", 403, ""},
        {"another origin", "POST", "/set-time", own(), "http://evil.example", "", 403, ""},
        {"its own origin", "POST", "/set-time", own(), "http://" + own(), "", 204, ""},
        {"unknown path", "GET", "/etc/passwd", own(), "", "", 404, "not found\n"},
        {"page by POST", "POST", "/", own(), "", "", 405, "method not allowed\n"},
        {"scan by GET", "GET", "/scan", own(), "", "", 405, ""},
        {"body too large", "POST", "/scan", own(), "", big, 413, "body too large\n"},
        {"scan without numbers", "POST", "/scan", own(), "", "node=all&fmin=x", 400,
         "fmin and fmax must be whole numbers of Hz from 1 to 2147483647 and nsamples a whole number from 4 up\n"},
        {"scan too fine", "POST", "/scan", own(), "", "node=all&fmin=100&fmax=101&nsamples=400", 400,
         "--nsamples 400 asks for 100 readings, more than the 2 Hz of the span\n"},
        {"scan of an unknown node", "POST", "/scan", own(), "", "node=0a0b0c0d0e0f&fmin=1000&fmax=2000&nsamples=40",
         400, "no node \"0a0b0c0d0e0f\" has been heard\n"},
        {"scan of every node", "POST", "/scan", own(), "", "node=all&fmin=1000&fmax=2000&nsamples=40&every=0", 204,
         ""},
        {"history without a store", "GET", "/history?node=a&since=0&until=1", own(), "", "", 404,
         "no store: start serve with --db\n"},
    };
    for (const Case& c : cases) {
        std::string text = c.method + " " + c.path + " HTTP/1.1\r\nConnection: close\r\n";
        // An empty host or origin leaves the header out, which is a case of its own: no Host gets
        // 403, while no Origin is let through.
        if (!c.host.empty()) text += "Host: " + c.host + "\r\n";
        if (!c.origin.empty()) text += "Origin: " + c.origin + "\r\n";
        if (c.method == "POST")
            text += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                    std::to_string(c.body.size()) + "\r\n";
        const std::string reply = request(port, text + "\r\n" + c.body);
        EXPECT_EQ(status_of(reply), c.status) << c.what << ":\n" << reply.substr(0, 300);
        if (!c.says.empty()) {
            EXPECT_EQ(body_of(reply).substr(0, c.says.size()), c.says) << c.what;
        }
    }
}

// Open streams stop at a cap below civetweb's threads; the page is still served.
TEST_F(Serve, RefusesStreamsBeyondItsCapWithRetryAfter) {
    start_tool();
    const std::string get = "GET /events HTTP/1.1\r\nHost: " + own() + "\r\n\r\n";
    std::vector<int> open;
    // The streams stay open on purpose so that they count against the cap of eight; the ninth
    // request below must meet 503.
    for (int i = 0; i < 8; ++i) {
        int fd = connect_to(port);
        ASSERT_GE(fd, 0);
        (void)!write(fd, get.data(), get.size());
        // Waits for the stream's opening text rather than for a close, and so knows that this
        // stream is running before it opens the next.
        std::string head = read_reply(fd, [](const std::string& s) { return s.find("retry: 1000\n\n") != std::string::npos; });
        EXPECT_EQ(status_of(head), 200) << head;
        open.push_back(fd);
    }
    const std::string refused = request(port, "GET /events HTTP/1.1\r\nConnection: close\r\nHost: " + own() + "\r\n\r\n");
    EXPECT_EQ(status_of(refused), 503) << refused;
    EXPECT_NE(refused.find("Retry-After: 5\r\n"), std::string::npos) << refused;
    EXPECT_EQ(status_of(request(port, "GET / HTTP/1.1\r\nConnection: close\r\nHost: " + own() + "\r\n\r\n")), 200);
    for (int fd : open) close(fd);
}

// A node's stored sweeps over a span, from the store monitor --db fills.
TEST_F(Serve, AnswersHistoryFromTheStore) {
    start_nodes();
    const std::string db = dir / "spectrum.sqlite";
    // Runs to its end before serve opens the store, so exactly two sweeps are there to find. Only
    // the first node is asked, which leaves the second one's history empty.
    e2e::ProgramResult m = e2e::run_skarvelctl({"--broker", broker.address(), "monitor", "--node", "020000000001",
                                                "--fmin", "1000", "--fmax", "2000", "--nsamples", "40", "--count",
                                                "2", "--db", db},
                                               WAIT);
    ASSERT_EQ(m.status, 0) << m.err;
    start_tool({"--db", db});
    auto get = [&](const std::string& path) {
        return request(port, "GET " + path + " HTTP/1.1\r\nConnection: close\r\nHost: " + own() + "\r\n\r\n");
    };
    // The span runs from 0 to far beyond the present, so the new sweeps fall inside it.
    const std::string all = get("/history?node=020000000001&since=0&until=4000000000");
    ASSERT_EQ(status_of(all), 200) << all;
    skarvelctl::json::Value v = e2e::parse_json(body_of(all));
    ASSERT_NE(v.member("sweeps"), nullptr) << all;
    EXPECT_EQ(v.member("sweeps")->items.size(), 2u);
    EXPECT_EQ(v.member("sweeps")->items[0].member("levels")->items.size(), 10u);
    EXPECT_EQ(v.member("more")->flag, false);
    const std::string other = get("/history?node=020000000002&since=0&until=4000000000");
    EXPECT_EQ(body_of(other), "{\"sweeps\":[],\"more\":false}");
    const std::string bad = get("/history?node=020000000001&since=yesterday&until=1");
    EXPECT_EQ(status_of(bad), 400);
    EXPECT_EQ(body_of(bad), "history needs node, since and until (Unix seconds)\n");
}

// Adds a browser to the fixture. As a member of the derived class it is destroyed before the tool
// and the nodes, so the page goes away while its server still runs.
class ServePage : public Serve {
protected:
    Browser browser;

    ::testing::AssertionResult page(const std::string& expression, double seconds = WAIT) {
        // Returns a result instead of asserting, so the caller chooses between EXPECT and ASSERT,
        // and a failure names the expression.
        if (browser.wait(expression, seconds)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the page never had " << expression << ": " << browser.error();
    }
    void shot(const std::string& name) {
        EXPECT_TRUE(browser.screenshot(std::string(PANEL_BUILD_DIR) + "/serve-" + name + ".png")) << browser.error();
    }
    // Runs after a failed assertion too, while the browser is still alive, so a test of this
    // fixture also fails on a script error in the page. The result is checked before it is
    // dereferenced.
    void TearDown() override {
        auto errors = browser.page_errors();
        ASSERT_TRUE(errors) << browser.error();
        EXPECT_EQ(*errors, std::vector<std::string>{}) << "the page threw";
    }
};

std::string state_is(const char* mac, const char* state) {
    // With ?. a row that is not there yet yields undefined and compares false instead of throwing,
    // so the expression can be polled from the start.
    return std::string("document.querySelector('#nodes tr[data-mac=\"") + mac + "\"]')?.dataset.state === '" + state + "'";
}

// Three nodes listed and placed, a scan from the form answered into the
// waterfall, and a stopped node late, then gone.
TEST_F(ServePage, ShowsThreeNodesTheirWaterfallsAndANodeThatStops) {
    start_nodes();
    start_tool();
    ASSERT_TRUE(browser.open(url, 1280, 1000)) << browser.error();
    ASSERT_TRUE(page("document.getElementById('link').textContent === 'live'"));
    EXPECT_TRUE(page("document.querySelectorAll('#nodes tbody tr').length === 3"));
    EXPECT_TRUE(page("document.querySelectorAll('#map circle.node').length === 3"));
    for (const Place& p : PLACES) EXPECT_TRUE(page(state_is(p.mac_text, "up")));
    // The map keeps the nodes where they are: the second north-east of the third.
    auto at = [&](const char* mac, const char* axis) {
        auto v = browser.eval(std::string("Number(document.querySelector('#map circle[data-mac=\"") + mac +
                              "\"]').getAttribute('" + axis + "'))");
        return v ? v->number : 0;
    };
    EXPECT_GT(at("020000000002", "cx"), at("020000000003", "cx"));
    // SVG's y axis points down, so further north means a smaller cy.
    EXPECT_LT(at("020000000002", "cy"), at("020000000003", "cy"));

    // click() returns undefined; the comma and true give eval a value to hand back.
    ASSERT_TRUE(browser.eval("document.querySelector('#nodes tr[data-mac=\"020000000002\"]').click(), true"));
    ASSERT_TRUE(page("skarvelServe.chosen() === '020000000002'"));
    ASSERT_TRUE(browser.eval("document.getElementById('scan-node').value = '020000000002', true"));
    ASSERT_TRUE(browser.eval("document.getElementById('scan-send').click(), true"));
    EXPECT_TRUE(page("document.getElementById('scan-result').textContent === 'sent to 020000000002, once'"));
    EXPECT_TRUE(page("skarvelServe.rows('020000000002') >= 1"));
    EXPECT_TRUE(page("Number(document.getElementById('waterfall').dataset.rows) >= 1"));
    EXPECT_TRUE(page("skarvelServe.latencyMedian() !== null"));
    // The readout under the pointer.
    ASSERT_TRUE(browser.eval(
        "document.getElementById('waterfall').dispatchEvent(new MouseEvent('mousemove', {clientX: "
        "document.getElementById('waterfall').getBoundingClientRect().left + 100, clientY: "
        "document.getElementById('waterfall').getBoundingClientRect().top + 0.5})), true"));
    EXPECT_TRUE(page("/^[0-9.]+ MHz, (-?[0-9.]+|-inf) dBm, /.test(document.getElementById('readout').textContent)"));
    shot("three-nodes");

    // nodes follows the order of PLACES, so this is 020000000001.
    nodes[0]->kill();
    // late is only a stage on the way to gone, so it has to be awaited first; once the node is
    // gone it could no longer be seen.
    EXPECT_TRUE(page(state_is("020000000001", "late")));
    shot("late");
    EXPECT_TRUE(page(state_is("020000000001", "gone")));
    // The second node must still be up, so the change belongs to the stopped node and not to a
    // lost feed.
    EXPECT_TRUE(page(state_is("020000000002", "up")));
    shot("gone");
}

}  // namespace
