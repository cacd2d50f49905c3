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
uint16_t panel_port(e2e::Process& node) {
    if (!node.err().wait_for("/\n", WAIT_S)) return 0;
    std::string line = node.err().text();
    size_t colon = line.rfind(':');
    return colon == std::string::npos ? 0 : uint16_t(std::atoi(line.c_str() + colon + 1));
}

}  // namespace

int panel_mode(double seconds, int runs) {
    OwnBroker plain(OwnBroker::Console::pipe), panel(OwnBroker::Console::pipe, {"--panel", "0"});
    if (!plain.ready() || !panel.ready()) return fail("nodes not ready");
    uint16_t port = panel_port(*panel.node);
    if (port == 0) return fail("no panel address");
    const std::vector<e2e::Process*> nodes{panel.node.get()};
    sleep(2);
    const double idleAlone = cpu_percent(nodes, seconds);
    Page page(port);
    sleep(2);
    const double idlePage = cpu_percent(nodes, seconds);
    if (!page.ok()) return fail("the page got nothing");
    std::string why;
    const double ratio = paired_jobs(panel, plain, runs, &why);
    if (ratio < 0) return fail(why);
    row("idle processor use, panel on, no page", format("%.2f %% of one core", idleAlone),
        format("over %.0f s", seconds));
    row("idle processor use, panel on, one page", format("%.2f %% of one core", idlePage),
        format("goal: the page under 1 %% more (%+.2f %%)", idlePage - idleAlone));
    row("example job, one page open", format("%+.1f %% (median of %d paired jobs' ratios)", 100 * (ratio - 1), runs),
        format("medians %.3f s, without a panel %.3f s; goal under +10 %%", median(panel.times),
               median(plain.times)));
    return 0;
}

}  // namespace bench
