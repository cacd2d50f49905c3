// What the panel costs the node: processor use while idle with the panel on
// and no page, and with one page reading its push channel; the example job
// with that page against a node without a panel. The page is a reader of
// the channel that keeps up, as a browser's does; what the browser itself
// spends is not the node's.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "bench/bench_node.h"
#include "tests/support/node_texts.h"
#include "tests/support/poll.h"

namespace bench {
namespace {

// Reads the panel's push channel until stopped; counts what it got.
class Page {
public:
    explicit Page(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = e2e::loopback(port);
        std::string request = "GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        ok_ = connect(fd_, (sockaddr*)&a, sizeof(a)) == 0 &&
              send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
        reader_ = std::thread([this] {
            char buf[65536];
            for (ssize_t n; !stop_ && (n = recv(fd_, buf, sizeof(buf), 0)) > 0;) bytes_ += size_t(n);
        });
    }
    ~Page() {
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        reader_.join();
        close(fd_);
    }
    bool ok() const { return ok_ && bytes_ > 0; }

private:
    int fd_ = -1;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<size_t> bytes_{0};
    std::thread reader_;
};

// The port of "panel: http://127.0.0.1:PORT/" on the node's standard error.
uint16_t panel_port(e2e::NodeProgram& node) {
    if (!node.errors().wait_for("/\n", WAIT_S)) return 0;
    std::string line = node.errors().text();
    size_t colon = line.rfind(':');
    return colon == std::string::npos ? 0 : uint16_t(std::atoi(line.c_str() + colon + 1));
}

// A node at time scale 1 on a broker of its own (its documents are retained
// there), with the back end's peer subscribed.
struct Bench {
    e2e::Broker broker;
    Nodes nodes;
    std::unique_ptr<e2e::Peer> peer;
    std::vector<double> times;
    explicit Bench(const std::vector<std::string>& more) {
        if (!broker.running()) return;
        nodes.push_back(start_node(broker, more));
        peer = std::make_unique<e2e::Peer>(broker.port());
        if (!peer->subscribe(node_texts::DATA_TOPIC)) nodes.clear();
    }
    bool ready() const { return !nodes.empty() && nodes[0]; }
    bool job(std::string* why) {
        const size_t posted = nodes[0]->console().count(JOB_POSTED);
        times.push_back(timed_job(*peer, EXAMPLE_JOB, WAIT_S, nullptr));
        if (times.back() < 0) return *why = "no periodogram", false;
        // The next job is taken once the main thread has handed this one over.
        if (!e2e::poll_until([&] { return nodes[0]->console().count(JOB_POSTED) > posted; }, WAIT_S))
            return *why = "job not finished", false;
        return true;
    }
};

}  // namespace

int panel_mode(double seconds, int runs) {
    Bench plain({}), panel({"--panel", "0"});
    if (!plain.ready() || !panel.ready()) return fail("nodes not ready");
    uint16_t port = panel_port(*panel.nodes[0]);
    if (port == 0) return fail("no panel address");
    sleep(2);
    const double idleAlone = cpu_percent(panel.nodes, seconds);
    Page page(port);
    sleep(2);
    const double idlePage = cpu_percent(panel.nodes, seconds);
    if (!page.ok()) return fail("the page got nothing");
    // Taken in turns, so that the machine's other load falls on both alike.
    std::string why;
    for (int r = 0; r < runs; r++)
        if (!plain.job(&why) || !panel.job(&why)) return fail(why);
    const double without = median(plain.times), with = median(panel.times);
    row("idle processor use, panel on, no page", format("%.2f %% of one core", idleAlone),
        format("over %.0f s", seconds));
    row("idle processor use, panel on, one page", format("%.2f %% of one core", idlePage),
        format("goal: the page under 1 %% more (%+.2f %%)", idlePage - idleAlone));
    row("example job, one page open", format("%.3f s (median of %d)", with, runs),
        format("without a panel %.3f s (%+.1f %%); goal under +10 %%", without, 100 * (with - without) / without));
    return 0;
}

}  // namespace bench
