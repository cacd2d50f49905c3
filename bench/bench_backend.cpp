// Modes that measure the back end: skarvelctl monitor against the real node
// through a real broker, and the SQLite store that monitor --db fills.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_node.h"
#include "store.h"
#include "tests/support/e2e.h"

extern char** environ;

namespace bench {
namespace {

// The README's scan: 1024 readings.
const std::vector<std::string> MONITOR = {"monitor", "--fmin", "157000000", "--fmax", "1100000000",
                                          "--nsamples", "4096"};

struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/skarvel-bench-XXXXXX";
        path = mkdtemp(name) ? name : "";
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

double seconds_of(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; }

// Runs skarvelctl to its end, its output into `log`; the exit status, the
// wall and processor seconds it took.
int run_tool(const std::vector<std::string>& args, const std::string& log, double& wall, double& cpu) {
    std::vector<std::string> argv{SKARVELCTL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const Clock::time_point start = Clock::now();
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    wall = seconds_since(start);
    cpu = seconds_of(use.ru_utime) + seconds_of(use.ru_stime);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A periodogram as the README's scan gives it: the floor with a few signals.
skarvelctl::Sweep example_sweep() {
    skarvelctl::Sweep s;
    s.node = "9884e3f6643f";
    s.periodogram.timestamp = "2017-07-03T09-05-07";
    s.periodogram.mac_address = s.node;
    s.periodogram.fmin = 157000000;
    s.periodogram.fmax = 1100000000;
    for (int i = 0; i < 1024; i++) s.periodogram.levels.push_back(std::round(-1150 + 300 * std::sin(i * 0.37)) / 10);
    return s;
}

}  // namespace

int monitor_mode(int sweeps) {
    e2e::Broker broker;
    if (!broker.running()) return fail("no broker");
    e2e::NodeProcess node(e2e::NodeProcess::args_for(broker, 100));
    if (!node.wait_for(CYCLE_READY, WAIT_S)) return fail("node not ready");
    TempDir dir;
    struct Kind {
        const char* what;
        std::vector<std::string> out;
    };
    const Kind kinds[] = {
        {"rtl_power CSV and store", {"--out", dir.path + "/m.csv", "--format", "rtl_power", "--db", dir.path + "/m.sqlite"}},
        {"SVG waterfall", {"--out", dir.path + "/m.svg"}},
    };
    for (const Kind& k : kinds) {
        std::vector<std::string> args{"--broker", broker.address()};
        args.insert(args.end(), MONITOR.begin(), MONITOR.end());
        args.insert(args.end(), {"--count", std::to_string(sweeps)});
        args.insert(args.end(), k.out.begin(), k.out.end());
        double wall = 0, cpu = 0;
        const std::string log = dir.path + "/monitor.log";
        if (run_tool(args, log, wall, cpu) != 0) return fail("monitor failed: " + e2e::read_file(log));
        row(format("monitor, %d sweeps of 1024 readings back to back, %s", sweeps, k.what),
            format("%.1f sweeps/s", sweeps / wall),
            format("skarvelctl %.1f %% of one core (%.2f s CPU in %.1f s); node at --time-scale 100", 100 * cpu / wall,
                   cpu, wall));
    }
    return 0;
}

int store_mode(int count) {
    TempDir dir;
    const std::string path = dir.path + "/s.sqlite";
    std::string error;
    auto store = skarvelctl::Store::open(path, skarvelctl::Store::Access::write, &error);
    if (!store) return fail(error);
    skarvelctl::Sweep s = example_sweep();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count; i++) {
        s.received = 1499072707 + i;
        if (!store->add(s, &error)) return fail(error);
    }
    store.reset();  // the log is folded into the file
    const double elapsed = seconds_since(start);
    struct stat st {};
    stat(path.c_str(), &st);
    row(format("store, %d periodograms of 1024 readings", count), format("%.0f periodograms/s", count / elapsed),
        format("file %.1f MB, %.0f bytes a periodogram; one transaction each, under /tmp", st.st_size / 1e6,
               double(st.st_size) / count));
    return 0;
}

}  // namespace bench
