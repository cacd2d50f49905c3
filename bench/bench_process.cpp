// Modes that run the real sweepnode program against a real mosquitto on a
// free loopback port, with a back-end peer, all at time scale 1.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_node.h"
#include "board_settings.h"
#include "platform/host/devices.h"
#include "platform/host/kernel_host.h"
#include "platform/rf/rf_frontend.h"
#include "scan/scan_data.h"
#include "scan/sweep_plan.h"
#include "session.h"
#include "tests/support/broker.h"
#include "tests/support/node.h"
#include "tests/support/node_texts.h"
#include "tests/support/peer.h"
#include "tests/support/poll.h"
#include "uart_term/uart_term.h"
#include "document.h"
#include "requests.h"
#include "session.h"

namespace bench {
namespace {

// What the board spends on one step of the example job: 3125 conversions
// of 16 us and 14 frames of 32 us; and on one console byte at 115200 baud.
constexpr int32_t EXAMPLE_FMIN = 100000000, EXAMPLE_FMAX = 200000000, EXAMPLE_COUNT = readings_requested(4096);
constexpr int EXAMPLE_STEPS =
    sweep_step_count(EXAMPLE_FMIN, EXAMPLE_FMAX, step_size(EXAMPLE_FMIN, EXAMPLE_FMAX, EXAMPLE_COUNT));
// The node's noise seed without --rf-seed.
constexpr uint32_t NODE_SEED = 1;
constexpr double BOARD_STEP_S = 3125 * 16e-6 + 14 * 32e-6;
constexpr double BOARD_BYTE_S = 10.0 / 115200;
const char* const SMALL_JOB =
    "{\"command\": \"scan\", \"nsamples\": 40, \"fmin\": 100000000, \"fmax\": 110000000, \"gain\": 1}";
const char* const ONE_STEP_JOB =
    "{\"command\": \"scan\", \"nsamples\": 4, \"fmin\": 300000000, \"fmax\": 300000000, \"gain\": 1}";

// Of all the process's threads so far, from /proc/<pid>/task/*/schedstat:
// nanoseconds on a processor and wakeups (times put on one).
struct Scheduled {
    unsigned long long cpuNs = 0, wakeups = 0;
};

Scheduled scheduled(pid_t pid) {
    Scheduled s;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
        std::ifstream in(task.path() / "schedstat");
        unsigned long long onCpu = 0, waiting = 0, slices = 0;
        if (in >> onCpu >> waiting >> slices) {
            s.cpuNs += onCpu;
            s.wakeups += slices;
        }
    }
    return s;
}

}  // namespace

// Nanoseconds, where utime and stime come in clock ticks: an idle node uses
// a few ticks in half a minute.
double cpu_seconds(pid_t pid) { return scheduled(pid).cpuNs / 1e9; }

std::unique_ptr<e2e::NodeProgram> start_node(const e2e::Broker& broker, const std::vector<std::string>& more) {
    auto node = std::make_unique<e2e::NodeProgram>(e2e::NodeProgram::args_for(broker, 1, more));
    return node->wait_for(CYCLE_READY, WAIT_S) ? std::move(node) : nullptr;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double timed_job(e2e::Peer& peer, const char* job, double waitS, std::string* document) {
    const Clock::time_point start = Clock::now();
    if (!peer.publish(node_texts::OWN_TOPIC, job)) return -1;
    auto message = peer.next(node_texts::DATA_TOPIC, waitS);
    // The document of an earlier node, kept by the broker, is not this one.
    while (message && message->retain) message = peer.next(node_texts::DATA_TOPIC, waitS);
    if (!message) return -1;
    if (document) *document = message->payload;
    return seconds_since(start);
}

namespace {

// The next job is taken once the main thread has handed the last one over:
// the node's console has said so for the `jobs`-th time.
bool handed_over(e2e::Process& node, size_t jobs) {
    return e2e::poll_until([&] { return node.out().count(JOB_POSTED) >= jobs; }, WAIT_S);
}

// The limit loop's readings as the node's document would carry them, built
// by the firmware's own document code in this process, with the members the
// node's start-up takes from its (default) settings.
std::string limit_document(const uint8_t* readings) {
    static bool consoleOpen = false;
    if (!consoleOpen) {
        host::uart_capture(true);
        kernel::heap_set_capacity(32768);
        InitTerm();
        BuildScanDataMembers(Board_getSettings());
        consoleOpen = true;
    }
    buildScanData(const_cast<uint8_t*>(readings), EXAMPLE_FMIN, EXAMPLE_FMAX, EXAMPLE_COUNT);
    host::uart_take_output();
    return payload;
}

double thread_cpu_seconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec / 1e9;
}

// Each run times the limit loop, then the same job on the node; the median
// of the runs' ratios is the node's distance from the limit.
int example_jobs(e2e::Peer& peer, e2e::NodeProgram& node, int runs) {
    host::rf::set_scene(host::rf::default_scene(), nullptr);
    std::vector<double> times, limits, ratios, cpuRatios;
    for (int r = 0; r < runs; r++) {
        uint8_t readings[SCAN_MAX_READINGS];
        const double limitCpu = thread_cpu_seconds();
        Clock::time_point start = Clock::now();
        limit_sweep(EXAMPLE_FMIN, EXAMPLE_FMAX, EXAMPLE_COUNT, NODE_SEED, readings);
        limits.push_back(seconds_since(start));
        const double limitCpuS = thread_cpu_seconds() - limitCpu;
        std::string document;
        const unsigned long long nodeCpu = scheduled(node.pid()).cpuNs;
        times.push_back(timed_job(peer, EXAMPLE_JOB, WAIT_S, &document));
        cpuRatios.push_back((scheduled(node.pid()).cpuNs - nodeCpu) / 1e9 / limitCpuS);
        if (times.back() < 0 || document.find("\"xcount\": 1024") == std::string::npos)
            return fail("no periodogram of 1024 readings");
        ratios.push_back(times.back() / limits.back());
        // A fresh node's first job starts the noise where the limit loop does.
        if (r == 0 && document != limit_document(readings))
            return fail("the limit loop's readings are not the node's:\n" + document);
        if (!handed_over(node, size_t(r) + 1)) return fail("job not finished");
    }
    row("example job, command to periodogram", format("%.3f s (median of %d)", median(times), runs),
        format("limit loop %.3f s (median), same readings", median(limits)));
    row("example job against the limit loop", format("%.2f (median of the runs' ratios)", median(ratios)),
        format("goal <= 1.3; processor time of the node's threads against the loop's: %.2f", median(cpuRatios)));
    return 0;
}

// A node at time scale 1 on a broker of its own, and the back end's own
// client, skarvelctl's session, subscribed to its documents.
struct OneStepNode {
    explicit OneStepNode(const std::string& brokerConfig) : broker(e2e::BrokerOptions{.extraConfig = brokerConfig}) {}
    bool start(std::string* why) {
        if (!broker.running()) return *why = "no broker", false;
        node = start_node(broker, {});
        if (!node) return *why = "node not ready", false;
        session = skarvelctl::Session::open({"127.0.0.1", broker.port()}, why);
        return session && session->subscribe({node_texts::DATA_TOPIC}, why);
    }
    // One timed one-step job, taken once the main thread has handed it over.
    bool job(std::string* why) {
        const Clock::time_point start = Clock::now();
        if (!session->publish(node_texts::OWN_TOPIC, ONE_STEP_JOB, why)) return false;
        std::optional<skarvelctl::Message> document;
        // The document of an earlier node, kept by the broker, is not this one.
        do {
            document = session->next(start + std::chrono::seconds((int)WAIT_S), why);
        } while (document && document->retained);
        if (!document) return *why = "no document for the one-step job " + *why, false;
        times.push_back(seconds_since(start));
        if (!handed_over(*node, ++jobs)) return *why = "job not finished", false;
        return true;
    }
    e2e::Broker broker;
    std::unique_ptr<e2e::NodeProgram> node;
    std::unique_ptr<skarvelctl::Session> session;
    size_t jobs = 0;
    std::vector<double> times;
};

// One-step jobs on the tuned broker of the tests and on one with
// mosquitto's default configuration, whose Nagle's algorithm holds a small
// packet until the last one is acknowledged; in turns, each first in every
// other pair.
int one_step_jobs(int runs) {
    OneStepNode tuned(""), plain("set_tcp_nodelay false");
    std::string why;
    if (!tuned.start(&why) || !plain.start(&why)) return fail(why);
    std::vector<double> ratios;
    for (int r = 0; r < runs; r++) {
        if (!(r % 2 == 0 ? tuned.job(&why) && plain.job(&why) : plain.job(&why) && tuned.job(&why))) return fail(why);
        ratios.push_back(plain.times.back() / tuned.times.back());
    }
    row("one-step job, tuned broker (set_tcp_nodelay true), command to periodogram",
        format("%.1f ms (median of %d)", 1e3 * median(tuned.times), runs), "skarvelctl's session as the back end");
    row("one-step job, broker of mosquitto's default configuration",
        format("%.1f ms (median of %d)", 1e3 * median(plain.times), runs),
        format("goal <= 3 ms; against the tuned broker %.2f (median of the pairs' ratios)", median(ratios)));
    return 0;
}

// The console bytes a job's document waits for: from the job's first byte
// to the publisher's last line before it publishes.
size_t bytes_before_publish(const std::string& console, size_t from) {
    const std::string last = "Size of payload mqtt: ";
    const size_t at = console.find(last, from);
    return at == std::string::npos ? 0 : console.find("\n\r", at) + 2 - from;
}

// The example job under --hw-timing: its kernel time against what the board
// spends on its steps and on the console bytes before the publish.
int hw_timing_job(const e2e::Broker& broker, double scale) {
    e2e::NodeProgram node(
        e2e::NodeProgram::args_for(broker, scale, {"--hw-timing", "--mac", format("02:00:00:00:01:%02x", (int)scale)}));
    if (!node.wait_for(CYCLE_READY, WAIT_S)) return fail("node not ready");
    e2e::Peer peer(broker.port());
    if (!peer.subscribe(node_texts::DATA_TOPIC)) return fail("peer cannot subscribe");
    // Settled after the start: the job's console is its own.
    usleep(200000);
    const size_t from = node.output().size();
    const double wall = timed_job(peer, EXAMPLE_JOB, 10 * WAIT_S, nullptr);
    if (wall < 0) return fail("no document under --hw-timing");
    if (!node.wait_for(JOB_POSTED, WAIT_S)) return fail("job not finished");
    const size_t bytes = bytes_before_publish(node.output(), from);
    const double board = EXAMPLE_STEPS * BOARD_STEP_S + bytes * BOARD_BYTE_S;
    const double modelled = wall * scale;
    row(format("--hw-timing example job, time scale %g", scale),
        format("%.3f s modelled (%+.2f %%)", modelled, 100 * (modelled / board - 1)),
        format("board %.3f s (steps %.3f s, %zu console bytes); goal within 1 %%", board,
               EXAMPLE_STEPS * BOARD_STEP_S, bytes));
    return 0;
}

// sweepnode with its console and standard error on /dev/null: nothing to
// capture, so a terminal's or a pipe's cost is not in what it measures.
std::unique_ptr<e2e::Process> silent_node(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/null 2>&1", SWEEPNODE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<e2e::Process>(argv);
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

OwnBroker::OwnBroker(Console console, const std::vector<std::string>& more) : console_(console) {
    if (!broker.running()) return;
    peer = std::make_unique<e2e::Peer>(broker.port());
    if (!peer->subscribe(node_texts::DATA_TOPIC) || !peer->subscribe(node_texts::ANNOUNCE_TOPIC)) return;
    const std::vector<std::string> args = e2e::NodeProgram::args_for(broker, 1, more);
    switch (console) {
    case Console::pipe:
        node = std::make_unique<e2e::NodeProgram>(args);
        break;
    case Console::terminal:
        node = std::make_unique<e2e::NodeProgram>(args, e2e::Input::terminal);
        break;
    case Console::none:
        node = silent_node(args);
        break;
    }
}

bool OwnBroker::ready() {
    if (!announced_ && node) announced_ = peer->next(node_texts::ANNOUNCE_TOPIC, WAIT_S).has_value();
    return announced_;
}

bool OwnBroker::job(std::string* why) {
    const size_t posted = node->out().count(JOB_POSTED);
    times.push_back(timed_job(*peer, EXAMPLE_JOB, WAIT_S, nullptr));
    if (times.back() < 0) return *why = "no periodogram", false;
    if (console_ == Console::none) {
        usleep(100000);  // nothing to see it by; the hand-over takes microseconds
        return true;
    }
    if (!handed_over(*node, posted + 1)) return *why = "job not finished", false;
    return true;
}

double paired_jobs(OwnBroker& a, OwnBroker& b, int runs, std::string* why) {
    std::vector<double> ratios;
    for (int r = 0; r < runs; r++) {
        if (!(r % 2 == 0 ? a.job(why) && b.job(why) : b.job(why) && a.job(why))) return -1;
        ratios.push_back(a.times.back() / b.times.back());
    }
    return median(ratios);
}

int job_mode(int runs) {
    e2e::Broker broker;
    if (!broker.running()) return fail("no broker");
    auto node = start_node(broker, {});
    if (!node) return fail("node not ready");
    e2e::Peer peer(broker.port());
    if (!peer.subscribe(node_texts::DATA_TOPIC)) return fail("peer cannot subscribe");
    int status = example_jobs(peer, *node, runs);
    return status != 0 ? status : one_step_jobs(4 * runs);
}

int hw_timing_mode() {
    e2e::Broker broker;
    if (!broker.running()) return fail("no broker");
    for (double scale : {1.0, 10.0, 30.0, 100.0}) {
        if (int status = hw_timing_job(broker, scale)) return status;
    }
    return 0;
}

// Example jobs on a node whose console is a terminal against one whose
// console is /dev/null.
int terminal_mode(int runs) {
    OwnBroker terminal(OwnBroker::Console::terminal), discarded(OwnBroker::Console::none);
    if (!terminal.ready() || !discarded.ready()) return fail("nodes not ready");
    std::string why;
    const double ratio = paired_jobs(terminal, discarded, runs, &why);
    if (ratio < 0) return fail(why);
    row("example job, console on a terminal against /dev/null",
        format("%.3f (median of %d paired jobs' ratios; medians %.3f s / %.3f s)", ratio, runs,
               median(terminal.times), median(discarded.times)),
        "goal <= 1.05");
    return 0;
}

int idle_mode(double seconds) {
    e2e::Broker broker;
    if (!broker.running()) return fail("no broker");
    Nodes nodes;
    nodes.push_back(start_node(broker, {}));
    if (!nodes[0]) return fail("node not ready");
    sleep(2);
    const unsigned long long before = scheduled(nodes[0]->pid()).wakeups;
    const Clock::time_point start = Clock::now();
    const double cpu = cpu_percent(nodes, seconds);
    const double perSecond = (scheduled(nodes[0]->pid()).wakeups - before) / seconds_since(start);
    row("idle node, processor use", format("%.3f %% of one core", cpu),
        format("goal <= 0.07 %%; over %.0f s, /proc/<pid>/task/*/schedstat time on a processor", seconds));
    row("idle node, wakeups", format("%.1f per second", perSecond),
        "goal <= 8; /proc/<pid>/task/*/schedstat timeslices");
    return 0;
}

// Client ids the broker's log shows connected and not gone since.
size_t connected_clients(const std::string& log) {
    std::set<std::string> ids;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        const size_t as = line.find(" as ");
        if (line.find("New client connected") != std::string::npos && as != std::string::npos) {
            ids.insert(line.substr(as + 4, line.find(' ', as + 4) - as - 4));
        } else if (line.find("Client ") == 0 && (line.find(" closed its connection") != std::string::npos ||
                                                 line.find(" disconnected") != std::string::npos)) {
            ids.erase(line.substr(7, line.find(' ', 7) - 7));
        }
    }
    return ids.size();
}

int idle_fleet_mode(int count) {
    // Every node and the broker's socket for it are descriptors of one broker.
    struct rlimit files;
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    e2e::Broker broker;
    if (!broker.running()) return fail("no broker");
    std::vector<std::unique_ptr<e2e::Process>> nodes;
    for (int i = 0; i < count; i++) nodes.push_back(silent_node(e2e::NodeProgram::args_for(broker, 1, {"--mac", mac_text((size_t)i)})));
    const Clock::time_point start = Clock::now();
    while (connected_clients(broker.log()) < (size_t)count && seconds_since(start) < WAIT_S) sleep(1);
    const size_t connected = connected_clients(broker.log());
    if (connected < (size_t)count) return fail(format("%zu of %d nodes connected", connected, count));
    sleep(5);  // every start-up over
    const double cpu = cpu_percent(nodes, 20);
    row(format("%d idle nodes on one broker, processor use", count), format("%.3f cores in all", cpu / 100),
        format("goal <= 0.35; %zu/%d connected all along, over 20 s", connected_clients(broker.log()), count));
    return 0;
}

namespace {

// Resident kilobytes of a process, from /proc/<pid>/status.
long resident_kb(long pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

double cpu_of(const std::vector<long>& pids) {
    double s = 0;
    for (long pid : pids) s += cpu_seconds(pid_t(pid));
    return s;
}

}  // namespace

int sweepfleet_mode(int count) {
    struct rlimit files;
    getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
    // Every node's document reaches the back end's one subscription.
    e2e::Broker broker({.extraConfig = "max_queued_messages 0"});
    if (!broker.running()) return fail("no broker");
    e2e::TempDir dir;
    e2e::Process fleet({SWEEPFLEET_PATH, "--count", std::to_string(count), "--broker", broker.address(), "--dir",
                        dir / "fleet"});
    if (!e2e::poll_until([&] { return fleet.out().count("\n") >= size_t(count); }, WAIT_S))
        return fail("sweepfleet did not list its nodes: " + fleet.err().tail());
    std::vector<long> pids;
    std::vector<std::string> macs;
    std::istringstream lines(fleet.out().text());
    for (std::string line; std::getline(lines, line);) {
        macs.push_back(line.substr(0, 12));
        pids.push_back(std::atol(line.c_str() + line.find(" pid ") + 5));
    }
    const Clock::time_point start = Clock::now();
    while (connected_clients(broker.log()) < (size_t)count && seconds_since(start) < 5 * WAIT_S) sleep(1);
    const size_t connected = connected_clients(broker.log());
    if (connected < (size_t)count) return fail(format("%zu of %d nodes connected", connected, count));
    sleep(5);  // every start-up over
    std::vector<long> all = pids;
    all.push_back(fleet.pid());
    const double before = cpu_of(all);
    const Clock::time_point idleFrom = Clock::now();
    sleep(20);
    const double idle = (cpu_of(all) - before) / seconds_since(idleFrom);
    long nodesKb = 0;
    for (long pid : pids) nodesKb += resident_kb(pid);
    row(format("%d distinct nodes under sweepfleet, idle processor use", count), format("%.3f cores in all", idle),
        format("goal <= 0.31 (identical nodes); %zu/%d connected, over 20 s, sweepfleet included", connected_clients(broker.log()), count));
    row(format("%d distinct nodes under sweepfleet, memory", count),
        format("%.1f MB resident in all", (nodesKb + resident_kb(fleet.pid())) / 1024.0),
        format("VmRSS: nodes %.0f kB each, sweepfleet %ld kB", double(nodesKb) / count, resident_kb(fleet.pid())));

    std::string error;
    auto session = skarvelctl::Session::open({"127.0.0.1", broker.port()}, &error);
    const skarvelctl::Topics topics;
    if (!session || !session->subscribe({topics.every_data()}, &error)) return fail(error);
    const double cpuBefore = cpu_of(pids);
    const Clock::time_point sent = Clock::now();
    for (const std::string& mac : macs)
        if (!session->publish(topics.command(mac), EXAMPLE_JOB, &error)) return fail(error);
    std::set<std::string> pending(macs.begin(), macs.end());
    const auto deadline = skarvelctl::Clock::now() + std::chrono::seconds(int(5 * WAIT_S));
    size_t strays = 0;
    while (!pending.empty()) {
        std::optional<skarvelctl::Message> m = session->next(deadline, &error);
        if (!m) return fail(format("%zu of %d documents missing: %s", pending.size(), count, error.c_str()));
        if (m->retained) continue;
        const std::string mac = topics.origin(m->topic).mac;
        std::optional<skarvelctl::Periodogram> p = skarvelctl::parse_periodogram(m->payload, &error);
        // The node's own document on its own topic, once.
        if (p && p->mac_address == mac && pending.erase(mac)) continue;
        ++strays;
    }
    const double took = seconds_since(sent);
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    const double floor = (cpu_of(pids) - cpuBefore) / double(cores);
    row(format("%d distinct nodes, one example job each to its own topic", count),
        format("%.2f s until all %d documents, %.2f x the floor", took, count, took / floor),
        format("goal <= 1.2 x; floor %.2f s: the nodes' processor time over %ld cores; %zu strays", floor, cores, strays));
    fleet.signal(SIGTERM);
    if (fleet.wait(60) != 0) return fail("sweepfleet did not stop: " + fleet.err().tail());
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
