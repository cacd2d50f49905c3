// Modes that measure the back end: skarvelctl monitor against the real node
// through a real broker, and the store that monitor --db fills, on SQLite
// and on PostgreSQL.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "bench/bench_node.h"
#include "files.h"
#include "requests.h"
#include "rows.h"
#include "store.h"
#include "tests/support/broker.h"
#include "tests/support/node.h"
#include "tests/support/node_texts.h"
#include "tests/support/postgres.h"
#include "tests/support/peer.h"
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
    // The clock started before the process was created, so the wall time covers the tool's
    // start-up as well as its work. Output and processor time are read only after this wait.
    const int status = tool.wait(3600);
    wall = seconds_since(start);
    cpu = tool.cpu_seconds();
    // Standard output comes first and standard error after it, so a caller that puts this text
    // into its failure message shows both.
    output = tool.out().text() + tool.err().text();
    return status;
}

// A periodogram as the README's scan gives it: the floor with a few signals.
skarvelctl::Sweep example_sweep() {
    skarvelctl::Sweep s;
    s.node = node_texts::MAC;
    s.periodogram.timestamp = "2017-07-03T09-05-07";
    s.periodogram.mac_address = s.node;
    s.periodogram.fmin = 157000000;
    s.periodogram.fmax = 1100000000;
    // Each level is rounded to a whole number of tenths, so one printed decimal loses nothing. The
    // values swing between -145.0 and -85.0: i = 0 gives -115.0, and i = 1 gives round(-1041.5) /
    // 10 = -104.2.
    for (int i = 0; i < 1024; i++) s.periodogram.levels.push_back(std::round(-1150 + 300 * std::sin(i * 0.37)) / 10);
    return s;
}

}  // namespace

// Times whole runs of the tool, one for each kind of output, one after the other against the same
// broker and node. The rate is the number of sweeps over the tool's wall time, start-up included:
// 100 sweeps in 20 s give 5.0 sweeps/s.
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
    // The first kind writes a CSV and fills a store in the same run, so its figure holds the cost
    // of both. The second draws the waterfall and uses no store.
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
        // The processor share sets the tool's own seconds against the wall time: 0.5 s of CPU in
        // 20 s is 2.5 % of one core. The node's and the broker's use is not in it.
        row(format("monitor, %d sweeps of 1024 readings back to back, %s", sweeps, k.what),
            format("%.1f sweeps/s", sweeps / wall),
            format("skarvelctl %.1f %% of one core (%.2f s CPU in %.1f s); node at --time-scale 100", 100 * cpu / wall,
                   cpu, wall));
    }
    return 0;
}

namespace {

// What the node says of a job it refuses.
const char* const REFUSED = "Ignoring scan request, one is in progress..";

// The node's own rate for the README's scan: `jobs` jobs, each sent when the
// last document came, over the seconds from command to document; a job the
// node refused (no document within 5 s) goes again and its wait is left out.
double node_rate(const e2e::Broker& broker, int jobs, int* refused, std::string* why) {
    e2e::Peer peer(broker.port());
    // The subscription has to stand before the first job goes out, or that job's document could
    // pass unseen. The comma expression fills in the reason and still returns -1, which the caller
    // tells from a rate by its sign.
    if (!peer.connected() || !peer.subscribe(node_texts::DATA_TOPIC)) return *why = "no peer", -1;
    const std::string job = skarvelctl::scan_request(157000000, 1100000000, 4096);
    double busy = 0;
    // The counter moves only when a document came, so a refused job is repeated until `jobs` of
    // them are served.
    for (int done = 0; done < jobs;) {
        const double t = timed_job(peer, job.c_str(), 5, nullptr);
        // The increment runs only for a job without a document, because && stops at the first
        // false operand. The limit is shared by the whole measurement: with 200 jobs, the 201st
        // failure ends it.
        if (t < 0 && ++*refused > jobs) return *why = "the node answers no job", -1;
        if (t >= 0) busy += t, ++done;
    }
    // Only served jobs added to the divisor, so 200 jobs that took 50 s give 4 per second, however
    // long the refused ones waited.
    return jobs / busy;
}

// What one of the parallel monitors needs. Members are destroyed in reverse order, so the tool
// goes before its node, and the node before the broker both talk to; keep the declarations in this
// order.
struct MonitorRun {
    std::unique_ptr<e2e::Broker> broker;
    std::unique_ptr<e2e::NodeProgram> node;
    std::unique_ptr<e2e::Process> tool;
    std::string csv;
};

// Builds the command line for a monitor that is started but not waited for here. The rtl_power
// format matters to the callers, who count one line of `csv` for each sweep.
std::vector<std::string> back_to_back(const e2e::Broker& broker, int sweeps, const std::string& csv) {
    std::vector<std::string> argv{SKARVELCTL_PATH, "--broker", broker.address()};
    argv.insert(argv.end(), MONITOR.begin(), MONITOR.end());
    argv.insert(argv.end(), {"--count", std::to_string(sweeps), "--format", "rtl_power", "--out", csv});
    return argv;
}

// Counts line ends, not lines begun: a last row cut off before its newline is left out and so
// shows up as a missing sweep.
size_t lines_of(const std::string& path) {
    std::string text = e2e::read_file(path);
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

// A back-to-back monitor against the node's own job rate on one node, then
// `parallel` monitors at once, each with a node and a broker of its own.
int monitor_pace_mode(int sweeps, int parallel) {
    // Declared before the nodes and tools, so the directory outlives the processes that write into
    // it.
    e2e::TempDir dir;
    {
        // This broker and node live only in the inner block. They are gone before the parallel
        // runs start and take no processor time from them.
        e2e::Broker broker;
        if (!broker.running()) return fail("no broker");
        e2e::NodeProgram node(e2e::NodeProgram::args_for(broker, 100));
        if (!node.wait_for(CYCLE_READY, WAIT_S)) return fail("node not ready");
        int refused = 0;
        std::string why;
        // The node's rate is taken first and on the same node the monitor then uses, so the two
        // figures differ by the monitor and not by the node.
        const double own = node_rate(broker, sweeps, &refused, &why);
        if (own < 0) return fail(why);
        const std::string csv = dir / "m.csv";
        const Clock::time_point start = Clock::now();
        e2e::Process tool(back_to_back(broker, sweeps, csv));
        const int status = tool.wait(3600);
        const double wall = seconds_since(start);
        // A zero exit status is not enough: the file must also hold exactly one row for each sweep
        // asked for, or the rate below would count sweeps that never arrived.
        if (status != 0 || lines_of(csv) != size_t(sweeps))
            return fail("monitor failed: " + tool.out().text() + tool.err().text());
        // The percentage is the monitor's rate over the node's own: 200 sweeps in 50 s are 4 per
        // second, and against a node rate of 5 per second that is 80 %.
        row(format("monitor back to back against the node's own job rate, %d sweeps of 1024 readings", sweeps),
            format("%.0f %% (%.1f of %.1f sweeps/s)", 100 * sweeps / wall / own, sweeps / wall, own),
            format("at least 80 %%; the node's: %d jobs, each sent when the last document came (%d refused); "
                   "--time-scale 100", sweeps, refused));
    }
    // The entries start with null pointers, which the loops below fill in stages: brokers and
    // nodes, then readiness, then tools.
    std::vector<MonitorRun> runs(parallel);
    for (int i = 0; i < parallel; i++) {
        MonitorRun& r = runs[i];
        r.broker = std::make_unique<e2e::Broker>();
        if (!r.broker->running()) return fail("no broker");
        r.node = std::make_unique<e2e::NodeProgram>(e2e::NodeProgram::args_for(*r.broker, 100));
        r.csv = dir / std::to_string(i).append(".csv");
    }
    // Waiting is a loop of its own so that the nodes start up side by side. No monitor is launched
    // until the last node is ready, which lets the monitors overlap instead of competing with
    // nodes still starting.
    for (MonitorRun& r : runs)
        if (!r.node->wait_for(CYCLE_READY, WAIT_S)) return fail("node not ready");
    for (MonitorRun& r : runs) r.tool = std::make_unique<e2e::Process>(back_to_back(*r.broker, sweeps, r.csv));
    size_t lost = 0, refused = 0, failed = 0;
    for (MonitorRun& r : runs) {
        // Anything on standard error counts as a failure even when the exit status is 0. The
        // comparison adds 1 or 0 for each run.
        failed += r.tool->wait(3600) != 0 || !r.tool->err().text().empty();
        // The minimum keeps the unsigned subtraction from wrapping: with 200 sweeps, 197 lines
        // give 3 lost, and 203 lines give 0 rather than a huge number.
        lost += size_t(sweeps) - std::min(size_t(sweeps), lines_of(r.csv));
        // The refusals are counted in the node's console text, since the monitor's exit status
        // does not tell of them.
        refused += r.node->console().count(REFUSED);
    }
    row(format("monitor back to back, %d at once, one node and broker each, %d sweeps each", parallel, sweeps),
        format("%zu of %d sweeps lost", lost, parallel * sweeps),
        format("none lost; %zu runs failed or missed a sweep, %zu jobs refused and sent again", failed, refused));
    return 0;
}

// The rtl_power row of `s` as printf writes it, to hold the export's bytes to.
std::string printf_row(const skarvelctl::Sweep& s) {
    const skarvelctl::Periodogram& p = s.periodogram;
    const std::time_t t = std::time_t(s.received);
    std::tm u;
    // The row carries UTC, whatever the machine's time zone: 1499072707 becomes 2017-07-03,
    // 09:05:07.
    gmtime_r(&t, &u);
    char field[128];
    // The upper frequency is rebuilt as fmin plus the number of levels times the step; fmax is not
    // printed.
    std::snprintf(field, sizeof field, "%04d-%02d-%02d, %02d:%02d:%02d, %lld, %lld, %.2f, %d", u.tm_year + 1900,
                  u.tm_mon + 1, u.tm_mday, u.tm_hour, u.tm_min, u.tm_sec, (long long)p.fmin,
                  (long long)(p.fmin + int64_t(p.levels.size()) * p.step()), double(p.step()), 3125);
    std::string row = field;
    for (double v : p.levels) {
        std::snprintf(field, sizeof field, ", %.1f", v);
        row += field;
    }
    return row + "\n";
}

// Counts the calling thread alone, so work handed to another thread would not show. Seconds and
// nanoseconds are joined into one number: 2 s and 500000000 ns give 2.5.
double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + t.tv_nsec / 1e9;
}

// Reads the store's sweeps and writes `row` for each as export writes its
// rows; the seconds it took, and in `cpu` the processor seconds.
double read_and_write(const std::string& db, const std::string& path, const std::string& row, double& cpu,
                      std::string* error) {
    // Both clocks start before the store is opened and stop after it is closed, because the export
    // this is compared with also pays for opening and closing. On failure the result is -1 and
    // `cpu` is left as it was.
    const Clock::time_point start = Clock::now();
    const double cpu_start = thread_cpu_seconds();
    auto store = skarvelctl::Store::open(db, skarvelctl::Store::Access::read, error);
    skarvelctl::RowFile file;
    if (!store || !file.create(path, true, error)) return -1;
    std::string pending;
    const bool read = store->each(
        {}, [&](const skarvelctl::Sweep& s) {
            // The sweep is read from the store in full, but its values are not formatted: the
            // ready-made row stands in for them. A sweep without levels adds nothing.
            pending += s.periodogram.levels.empty() ? "" : row;
            // Rows gather until they reach 1 MiB, 1048576 bytes, before they are written. At about
            // 8 KB a row that is roughly 130 rows to a write.
            if (pending.size() < (size_t(1) << 20)) return true;
            bool ok = file.append(pending, error);
            pending.clear();
            return ok;
        },
        error);
    // The last batch is usually below the limit and still in memory, so it is appended here,
    // before the commit.
    if (!read || !file.append(pending, error) || !file.commit(error)) return -1;
    store.reset();
    cpu = thread_cpu_seconds() - cpu_start;
    return seconds_since(start);
}

// export of `count` sweeps to rtl_power rows, against reading the same
// sweeps from the store and writing rows formatted beforehand, in pairs
// whose order takes turns.
int export_mode(int count) {
    e2e::TempDir dir;
    const std::string db = dir / "s.sqlite", out = dir / "e.csv", limit = dir / "l.csv";
    std::string error;
    skarvelctl::Sweep s = example_sweep();
    {
        // The store lives in this block only, so it is closed before the first timed run opens the
        // same file.
        auto store = skarvelctl::Store::open(db, skarvelctl::Store::Access::write, &error);
        if (!store) return fail(error);
        for (int i = 0; i < count; i++) {
            // Each sweep is received one second after the one before, so the rows differ in their
            // time and in nothing else.
            s.received = 1499072707 + i;
            if (!store->add(s, &error)) return fail(error);
        }
    }
    s.received = 1499072707;
    const std::string expected = printf_row(s);
    constexpr int kPairs = 9;
    std::vector<double> ratios, cpu_ratios, tool_s, limit_s;
    for (int pair = 0; pair < kPairs; pair++) {
        double tool = 0, floor = 0, tool_cpu = 0, floor_cpu = 0;
        for (int turn = 0; turn < 2; turn++) {
            // Even pairs run the tool first, odd pairs the plain read and write, so a warm file
            // cache or a drift in speed does not favour one side throughout.
            if ((turn + pair) % 2 == 0) {
                std::string output;
                if (run_tool({"export", "--db", db, "--out", out, "--format", "rtl_power"}, tool, tool_cpu, output) != 0)
                    return fail("export failed: " + output);
            } else if ((floor = read_and_write(db, limit, expected, floor_cpu, &error)) < 0) {
                return fail(error);
            }
        }
        // The ratio is taken within a pair, whose two runs are close in time, so a slow spell of
        // the machine largely cancels out.
        ratios.push_back(tool / floor);
        cpu_ratios.push_back(tool_cpu / floor_cpu);
        tool_s.push_back(tool);
        limit_s.push_back(floor);
    }
    // The file holds the last export. Its first row is compared byte for byte and the rest by
    // total size: times are zero-padded and the levels are the same, so each row has the length of
    // the first.
    const std::string written = e2e::read_file(out);
    if (written.compare(0, expected.size(), expected) != 0 || written.size() != size_t(count) * expected.size())
        return fail("the export's rows are not printf's");
    // The factor is the median of the pairs' ratios, while the seconds are medians taken
    // separately, so dividing the two printed times need not give exactly that factor.
    row(format("export of %d sweeps of 1024 readings to rtl_power rows", count),
        format("%.2fx (%.3f s against %.3f s)", median(ratios), median(tool_s), median(limit_s)),
        format("at most 1.5x reading the sweeps and writing rows formatted beforehand; median of %d pairs; "
               "processor time %.2fx; rows as printf's, %.1f MB",
               kPairs, median(cpu_ratios), double(written.size()) / 1e6));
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
    // Opening the store is left out of the time, while the flush and the close are inside it, so
    // writes still held back are paid for before the rate is worked out.
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < count; i++) {
        s.received = 1499072707 + i;
        if (!store->add(s, &error)) return fail(error);
    }
    if (!store->flush(&error)) return fail(error);
    store.reset();  // the log is folded into the file
    const double elapsed = seconds_since(start);
    // Asked only after the close, when the stored data has reached its final place. The caller
    // supplies the way to measure, since a file and a database table are sized differently.
    const double size = bytes();
    row(format("store on %s, %d periodograms of 1024 readings", engine, count),
        format("%.0f periodograms/s", count / elapsed),
        format("%.1f MB, %.0f bytes a periodogram; one transaction each", size / 1e6, size / count));
    double wall = 0, cpu = 0;
    std::string output;
    // The tool opens the database by the same name or URI in a process of its own, so this time
    // includes its start-up and connection.
    if (run_tool({"export", "--db", db, "--out", csv, "--format", "rtl_power"}, wall, cpu, output) != 0)
        return fail("export failed: " + output);
    row(format("export from %s, %d periodograms to rtl_power CSV", engine, count),
        format("%.0f periodograms/s", count / wall),
        format("%.1f s, skarvelctl %.2f s CPU", wall, cpu));
    return 0;
}

}  // namespace

// Runs the same storing and exporting on both engines, SQLite first, then compares the two
// exports.
int store_mode(int count) {
    e2e::TempDir dir;
    const std::string path = dir / "s.sqlite";
    auto file_size = [&] {
        struct stat st {};
        stat(path.c_str(), &st);
        return double(st.st_size);
    };
    // The reason for a failure has already been printed by store_on, so only the exit status is
    // passed on.
    if (store_on("SQLite under /tmp (synchronous=NORMAL)", path, count, file_size, dir / "sqlite.csv") != 0) return 1;
    e2e::Postgres server(e2e::PostgresOptions{.durable = true});
    if (!server.missing().empty()) return fail(server.missing());
    const std::string db = server.create_database();
    // The size covers the table's indexes and out-of-line values too, not just its main rows. The
    // server answers in text, hence the conversion.
    auto table_size = [&] { return std::stod(server.sql(db, "SELECT pg_total_relation_size('sweep')")); };
    if (store_on("PostgreSQL 15 on loopback (fsync per commit)", server.uri(db), count, table_size, dir / "pg.csv") != 0) return 1;
    // Both stores received the same sweeps with the same times, so their exports must match byte
    // for byte; a difference means that an engine changed a value, the order or the number of
    // rows.
    if (e2e::read_file(dir / "sqlite.csv") != e2e::read_file(dir / "pg.csv"))
        return fail("the exports from SQLite and PostgreSQL differ");
    return 0;
}

}  // namespace bench
