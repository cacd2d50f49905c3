// Modes that measure the back end: skarvelctl monitor against the real node
// through a real broker, and the store that monitor --db fills, on SQLite
// and on PostgreSQL.
#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_node.h"
#include "store.h"
#include "tests/support/broker.h"
#include "tests/support/node.h"
#include "tests/support/postgres.h"
#include "tests/support/process.h"

namespace bench {
namespace {

// The README's scan: 1024 readings.
const std::vector<std::string> MONITOR = {"monitor", "--fmin", "157000000", "--fmax", "1100000000",
                                          "--nsamples", "4096"};

// Runs skarvelctl to its end; the exit status, the wall and processor
// seconds it took, and what it wrote.
int run_tool(const std::vector<std::string>& args, double& wall, double& cpu, std::string& output) {
    std::vector<std::string> argv{SKARVELCTL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    const Clock::time_point start = Clock::now();
    e2e::Process tool(argv);
    const int status = tool.wait(3600);
    wall = seconds_since(start);
    cpu = tool.cpu_seconds();
    output = tool.out().text() + tool.err().text();
    return status;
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
    e2e::NodeProgram node(e2e::NodeProgram::args_for(broker, 100));
    if (!node.wait_for(CYCLE_READY, WAIT_S)) return fail("node not ready");
    e2e::TempDir dir;
    struct Kind {
        const char* what;
        std::vector<std::string> out;
    };
    const Kind kinds[] = {
        {"rtl_power CSV and store", {"--out", dir / "m.csv", "--format", "rtl_power", "--db", dir / "m.sqlite"}},
        {"SVG waterfall", {"--out", dir / "m.svg"}},
    };
    for (const Kind& k : kinds) {
        std::vector<std::string> args{"--broker", broker.address()};
        args.insert(args.end(), MONITOR.begin(), MONITOR.end());
        args.insert(args.end(), {"--count", std::to_string(sweeps)});
        args.insert(args.end(), k.out.begin(), k.out.end());
        double wall = 0, cpu = 0;
        std::string output;
        if (run_tool(args, wall, cpu, output) != 0) return fail("monitor failed: " + output);
        row(format("monitor, %d sweeps of 1024 readings back to back, %s", sweeps, k.what),
            format("%.1f sweeps/s", sweeps / wall),
            format("skarvelctl %.1f %% of one core (%.2f s CPU in %.1f s); node at --time-scale 100", 100 * cpu / wall,
                   cpu, wall));
    }
    return 0;
}

namespace {

// Stores `count` periodograms in `db` and exports them; its rows.
int store_on(const char* engine, const std::string& db, int count, const std::function<double()>& bytes,
             const std::string& csv) {
    std::string error;
    auto store = skarvelctl::Store::open(db, skarvelctl::Store::Access::write, &error);
    if (!store) return fail(error);
    skarvelctl::Sweep s = example_sweep();
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count; i++) {
        s.received = 1499072707 + i;
        if (!store->add(s, &error)) return fail(error);
    }
    if (!store->flush(&error)) return fail(error);
    store.reset();  // the log is folded into the file
    const double elapsed = seconds_since(start);
    const double size = bytes();
    row(format("store on %s, %d periodograms of 1024 readings", engine, count),
        format("%.0f periodograms/s", count / elapsed),
        format("%.1f MB, %.0f bytes a periodogram; one transaction each", size / 1e6, size / count));
    double wall = 0, cpu = 0;
    std::string output;
    if (run_tool({"export", "--db", db, "--out", csv, "--format", "rtl_power"}, wall, cpu, output) != 0)
        return fail("export failed: " + output);
    row(format("export from %s, %d periodograms to rtl_power CSV", engine, count),
        format("%.0f periodograms/s", count / wall),
        format("%.1f s, skarvelctl %.2f s CPU", wall, cpu));
    return 0;
}

}  // namespace

int store_mode(int count) {
    e2e::TempDir dir;
    const std::string path = dir / "s.sqlite";
    auto file_size = [&] {
        struct stat st {};
        stat(path.c_str(), &st);
        return double(st.st_size);
    };
    if (store_on("SQLite under /tmp (synchronous=NORMAL)", path, count, file_size, dir / "sqlite.csv") != 0) return 1;
    e2e::Postgres server(e2e::PostgresOptions{.durable = true});
    if (!server.missing().empty()) return fail(server.missing());
    const std::string db = server.create_database();
    auto table_size = [&] { return std::stod(server.sql(db, "SELECT pg_total_relation_size('sweep')")); };
    if (store_on("PostgreSQL 15 on loopback (fsync per commit)", server.uri(db), count, table_size, dir / "pg.csv") != 0) return 1;
    if (e2e::read_file(dir / "sqlite.csv") != e2e::read_file(dir / "pg.csv"))
        return fail("the exports from SQLite and PostgreSQL differ");
    return 0;
}

}  // namespace bench
