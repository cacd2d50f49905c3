// Modes that run the real sweepnode program against a real mosquitto on a
// free loopback port, with a back-end peer, all at time scale 1.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_node.h"
#include "tests/support/broker.h"
#include "tests/support/node.h"
#include "tests/support/node_texts.h"
#include "tests/support/peer.h"
#include "tests/support/poll.h"

namespace bench {
namespace {

// What the board spends on one step of the example job: 3125 conversions
// of 16 us and 14 frames of 32 us; and on one console byte at 115200 baud.
constexpr int EXAMPLE_STEPS = 1025;
constexpr double BOARD_STEP_S = 3125 * 16e-6 + 14 * 32e-6;
constexpr double BOARD_BYTE_S = 10.0 / 115200;
const char* const SMALL_JOB =
    "{\"command\": \"scan\", \"nsamples\": 40, \"fmin\": 100000000, \"fmax\": 110000000, \"gain\": 1}";
const char* const JOB_POSTED = "Published data to queue\n\r";

}  // namespace

double cpu_seconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Fields after the command name's closing parenthesis; utime and stime
    // are the 14th and 15th of the line.
    std::istringstream fields(stat.substr(stat.rfind(')') + 1));
    std::string field;
    unsigned long long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; i++) {
        if (i >= 14) ticks += std::stoull(field);
    }
    return (double)ticks / sysconf(_SC_CLK_TCK);
}

double cpu_percent(const Nodes& nodes, double seconds) {
    double before = 0, after = 0;
    for (const auto& n : nodes) before += cpu_seconds(n->pid());
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double elapsed = seconds_since(start);
    for (const auto& n : nodes) after += cpu_seconds(n->pid());
    return 100 * (after - before) / elapsed;
}

std::unique_ptr<e2e::NodeProgram> start_node(const e2e::Broker& broker, const std::vector<std::string>& more) {
    auto node = std::make_unique<e2e::NodeProgram>(e2e::NodeProgram::args_for(broker, 1, more));
    return node->wait_for(CYCLE_READY, WAIT_S) ? std::move(node) : nullptr;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool example_jobs(e2e::Peer& peer, e2e::NodeProgram& node, int runs, double wait, std::vector<double>* times,
                  size_t* consoleBytes, std::string* why) {
    const size_t posted = node.console().count(JOB_POSTED);
    for (int r = 0; r < runs; r++) {
        const size_t consoleBefore = node.output().size();
        const Clock::time_point start = Clock::now();
        if (!peer.publish(node_texts::OWN_TOPIC, EXAMPLE_JOB)) return *why = "job not published", false;
        auto document = peer.next(node_texts::DATA_TOPIC, wait);
        if (!document || document->payload.find("\"xcount\": 1024") == std::string::npos)
            return *why = "no periodogram of 1024 readings", false;
        times->push_back(seconds_since(start));
        *consoleBytes = node.output().size() - consoleBefore;
        // The next job is taken once the main thread has handed this one over.
        if (!e2e::poll_until([&] { return node.console().count(JOB_POSTED) > posted + (size_t)r; }, WAIT_S))
            return *why = "job not finished", false;
        usleep(100000);
    }
    return true;
}

namespace {

int run_jobs(const e2e::Broker& broker, bool hwTiming, int runs) {
    std::vector<std::string> more;
    if (hwTiming) more.push_back("--hw-timing");
    auto node = start_node(broker, more);
    if (!node) return fail("node not ready");
    e2e::Peer peer(broker.port());
    if (!peer.subscribe(node_texts::DATA_TOPIC)) return fail("peer cannot subscribe");
    std::vector<double> times;
    size_t consoleBytes = 0;
    std::string why;
    if (!example_jobs(peer, *node, runs, hwTiming ? 10 * WAIT_S : WAIT_S, &times, &consoleBytes, &why))
        return fail(why);
    const double board = EXAMPLE_STEPS * BOARD_STEP_S + consoleBytes * BOARD_BYTE_S;
    const auto [fastest, slowest] = std::minmax_element(times.begin(), times.end());
    row(std::string("example job, command to periodogram") + (hwTiming ? ", --hw-timing" : ""),
        runs == 1 ? format("%.3f s", times[0])
                  : format("%.3f s (median of %d, %.3f-%.3f)", median(times), runs, *fastest, *slowest),
        format("board about %.1f s (steps %.1f s, %zu console bytes %.1f s)", board, EXAMPLE_STEPS * BOARD_STEP_S,
               consoleBytes, consoleBytes * BOARD_BYTE_S));
    return 0;
}

std::string mac_text(size_t i) { return format("02:00:00:00:%02zx:%02zx", i / 256, i % 256); }

// Client ids of the broker log's publishes on the data topic after `from`.
std::set<std::string> data_publishers(const std::string& log, size_t from) {
    const std::string key = "Received PUBLISH from ";
    const std::string topic = std::string("'") + node_texts::DATA_TOPIC + "'";
    std::set<std::string> ids;
    for (size_t at = log.find(key, from); at != std::string::npos; at = log.find(key, at + 1)) {
        const std::string line = log.substr(at + key.size(), log.find('\n', at) - at - key.size());
        if (line.find(topic) != std::string::npos) ids.insert(line.substr(0, line.find(' ')));
    }
    return ids;
}

// One small scan to all `nodes`, which share the command topic: the
// documents the back end gets, and the nodes (told apart by client id in
// the broker's log) that published one.
bool scan_all(const e2e::Broker& broker, const Nodes& nodes, e2e::Peer& peer) {
    const size_t k = nodes.size();
    const double idle = cpu_percent(nodes, 2);
    const size_t logFrom = broker.log().size();
    const Clock::time_point start = Clock::now();
    if (!peer.publish(node_texts::OWN_TOPIC, SMALL_JOB)) return false;
    size_t documents = 0;
    double last = 0;
    while (peer.next(node_texts::DATA_TOPIC, documents < k ? std::max(0.0, WAIT_S / 4 - seconds_since(start)) : 1)) {
        documents++;
        last = seconds_since(start);
    }
    const size_t answered = data_publishers(broker.log(), logFrom).size();
    row(format("%zu node%s, one small scan to all", k, k == 1 ? "" : "s"),
        format("%zu/%zu answered, last after %.2f s", answered, k, last),
        format("%zu documents at the back end; idle %.1f %% of one core in all", documents, idle));
    return answered == k && documents == k;
}

}  // namespace

int job_mode(bool hwTiming, int runs) {
    e2e::Broker broker;
    return broker.running() ? run_jobs(broker, hwTiming, runs) : fail("no broker");
}

int idle_mode(double seconds) {
    e2e::Broker broker;
    if (!broker.running()) return fail("no broker");
    Nodes nodes;
    nodes.push_back(start_node(broker, {}));
    if (!nodes[0]) return fail("node not ready");
    sleep(2);
    row("idle processor use, one node", format("%.2f %% of one core", cpu_percent(nodes, seconds)),
        format("over %.0f s, /proc/<pid>/stat utime+stime", seconds));
    return 0;
}

int fleet_mode(int cap) {
    // The back end's subscription takes one document from every node at
    // once: the broker's default queue per client (1000 and 20 in flight)
    // would drop documents above that, and the count would measure it.
    e2e::Broker broker({.logAll = true, .extraConfig = "max_queued_messages 0"});
    if (!broker.running()) return fail("no broker");
    e2e::Peer peer(broker.port());
    if (!peer.subscribe(node_texts::DATA_TOPIC)) return fail("peer cannot subscribe");
    Nodes nodes;
    size_t served = 0;
    for (size_t k = 1; k <= (size_t)cap; k *= 2) {
        bool ready = true;
        while (nodes.size() < k) {
            nodes.push_back(std::make_unique<e2e::NodeProgram>(
                e2e::NodeProgram::args_for(broker, 1, {"--mac", mac_text(nodes.size())})));
        }
        for (size_t i = k / 2; i < k; i++) ready = ready && nodes[i]->wait_for(CYCLE_READY, WAIT_S);
        if (!ready) row(format("%zu nodes", k), "not all ready", format("within %.0f s", WAIT_S));
        if (!ready || !scan_all(broker, nodes, peer)) break;
        served = k;
    }
    row("nodes one machine serves, one broker", format("%zu", served),
        format("each answering a scan; cap %d, %ld processors", cap, sysconf(_SC_NPROCESSORS_ONLN)));
    return 0;
}

}  // namespace bench
