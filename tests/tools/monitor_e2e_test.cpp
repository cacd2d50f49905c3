// skarvelctl monitor and export against the real node on a real broker:
// the rows, the waterfall, the store and its failures, a bridged site.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "svg_check.h"
#include "tests/support/suite.h"
#include "tests/support/node_texts.h"

namespace {

using suite::WAIT;

// 20 readings a whole MHz apart, the carrier in reading 12.
const std::vector<std::string> kMonitor = {"monitor", "--fmin", "600000000", "--fmax", "619999999", "--nsamples", "80"};
// The end of the closing line of monitor and export. Each test puts the file name and its own
// count of sweeps in front.
const std::string kWrote = " sweeps of 20 readings from 600000000 Hz to 619999999 Hz\n";

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// One rtl_power row, read back; `whole` when it has every field of a row.
struct Row {
    int64_t time = 0;
    std::vector<std::string> head;  // hz_low, hz_high, hz_step, samples
    std::vector<double> levels;
    bool whole = false;
};

Row row_of(const std::string& line) {
    std::vector<std::string> f;
    // A separator is a comma and a space. After the last one find gives npos, and the length npos
    // - at makes substr take the rest of the line.
    for (size_t at = 0;;) {
        size_t next = line.find(", ", at);
        f.push_back(line.substr(at, next - at));
        if (next == std::string::npos) break;
        at = next + 2;
    }
    Row r;
    std::tm t = {};
    // 26 fields are the date, the time, the 4 of `head` and 20 levels. Anything else returns the
    // empty Row, whose `whole` is still false.
    if (f.size() != 26 || !strptime((f[0] + " " + f[1]).c_str(), "%Y-%m-%d %H:%M:%S", &t)) return r;
    // timegm reads the fields as UTC; mktime would shift them by the machine's time zone.
    r.time = timegm(&t);
    r.head.assign(f.begin() + 2, f.begin() + 6);
    for (size_t i = 6; i < f.size(); ++i) r.levels.push_back(std::stod(f[i]));
    r.whole = true;
    return r;
}

// The rows of a file; false in `whole` when anything but whole rows is there.
std::vector<Row> rows_of(const std::string& text, bool* whole = nullptr) {
    std::vector<Row> rows;
    std::istringstream lines(text);
    // getline returns a last line without its newline just like a finished one, and a level cut
    // from -110.2 to -110 still parses. The final newline is what proves the last row complete. An
    // empty text counts as whole.
    bool all = text.empty() || text.back() == '\n';
    for (std::string line; std::getline(lines, line);) {
        rows.push_back(row_of(line));
        all = all && rows.back().whole;
    }
    if (whole) *whole = all;
    return rows;
}

size_t lines_in(const std::string& path) {
    std::string text = e2e::read_file(path);
    // Counting newlines leaves out a row that is still being written.
    return size_t(std::count(text.begin(), text.end(), '\n'));
}

// N of "wrote FILE: N sweeps ..." or of the waterfall's ">N sweeps, ".
long count_after(const std::string& text, const std::string& lead) {
    size_t at = text.find(lead);
    // atol stops at the first character that is no digit, so "5 sweeps of" gives 5.
    return at == std::string::npos ? -1 : std::atol(text.c_str() + at + lead.size());
}

// The sweeps a waterfall's subtitle counts, -1 without one.
long sweeps_drawn(const std::string& svg) {
    size_t at = svg.find(" sweeps, 600 MHz");
    // The number stands between the last > before the match and the match itself.
    return at == std::string::npos ? -1 : std::atol(svg.c_str() + svg.rfind('>', at) + 1);
}

// A node that sees one 200 mV carrier at 612 MHz, on a fast clock.
class MonitorStory : public suite::NodeStory {
protected:
    e2e::TempDir dir;

    double scale() const override { return 100; }
    void SetUp() override {
        // The base class is set up first. The scene has to be on disk before the node starts with
        // it, and the temporary stream closes at the end of its statement.
        suite::NodeStory::SetUp();
        std::ofstream(dir / "carrier.scene") << "floor 4\ncarrier 612 200\n";
        start({"--rf-scene", dir / "carrier.scene"});
        ASSERT_TRUE(serving());
    }

    void expect_carrier(const Row& r) {
        ASSERT_TRUE(r.whole);
        // hz_high is the end of the last step, 600000000 + 20 * 1000000, so it is one above the
        // --fmax of 619999999.
        EXPECT_EQ(r.head, (std::vector<std::string>{"600000000", "620000000", "1000000.00", "3125"}));
        for (size_t i = 0; i < r.levels.size(); ++i) {
            // Reading 12 lies at 600 + 12 = 612 MHz, the carrier of the scene; the others must
            // stay near the floor.
            if (i == 12) EXPECT_NEAR(r.levels[i], -80.7, 0.2);
            else EXPECT_LT(r.levels[i], -110) << i;
        }
    }

    // skarvelctl with its arguments, to its end.
    e2e::ProgramResult run(const std::vector<std::string>& args) { return e2e::run_skarvelctl(args, WAIT); }
};

}  // namespace

TEST_F(MonitorStory, FiveSweepsGiveFiveRowsThatGnuplotAndTheStoreReadBack) {
    const std::string csv = dir / "m.csv", db = dir / "m.sqlite";
    // The clock is read before and after the run, so the times of the rows can be held between the
    // two without knowing them.
    const int64_t before = std::time(nullptr);
    e2e::ProgramResult r = ctl(with(kMonitor, {"--count", "5", "--every", "1", "--format", "rtl_power", "--out", csv, "--db", db}));
    const int64_t after = std::time(nullptr);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "no progress line when stderr is no terminal";
    EXPECT_EQ(r.out, "wrote " + csv + ": 5" + kWrote + "stored 5 sweeps in " + db + "\n");
    const std::string text = e2e::read_file(csv);
    bool whole = false;
    std::vector<Row> rows = rows_of(text, &whole);
    ASSERT_EQ(rows.size(), 5u) << text;
    EXPECT_TRUE(whole);
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        expect_carrier(rows[i]);
        // Rows have whole seconds and two neighbours may share one, so equal times pass here. Over
        // the entire run the time has to move on, which is checked after the loop.
        EXPECT_GE(rows[i].time, i ? rows[i - 1].time : before);
        EXPECT_LE(rows[i].time, after);
    }
    EXPECT_GT(rows.back().time, rows.front().time);

    // gnuplot reads the date and time as one time, and every level.
    e2e::ProgramResult plot = e2e::Process({"/usr/bin/gnuplot", "-e",
                                   "set print '-'; set datafile separator ','; set timefmt '%Y-%m-%d, %H:%M:%S'; "
                                   "stats '" + csv + "' using (timecolumn(1)):19 nooutput; "
                                   "print sprintf('%d %d %d %d %.1f', STATS_records, STATS_invalid, STATS_min_x, "
                                   "STATS_max_x, STATS_max_y)"})
                          .finish(WAIT);
    EXPECT_EQ(plot.status, 0);
    EXPECT_EQ(plot.err, "");
    char expected[96];
    // Five records, none invalid, and the first and last time as gnuplot understood them. The
    // level comes from column 19: two columns of date and time, four of the head, then reading 12
    // as the 13th level.
    std::snprintf(expected, sizeof expected, "5 0 %lld %lld", (long long)rows.front().time, (long long)rows.back().time);
    // The last word, the highest level, is cut off before comparing, so its value is printed on
    // failure but not tested.
    EXPECT_EQ(plot.out.substr(0, plot.out.rfind(' ')), expected) << plot.out;

    // The store gives the same rows, and the same sweeps as a table.
    r = run({"export", "--db", db, "--out", dir / "e.csv", "--format", "rtl_power"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote " + (dir / "e.csv") + ": 5" + kWrote);
    // Byte for byte the same file: the store must keep times and levels exactly enough to print
    // the rows again.
    EXPECT_EQ(e2e::read_file(dir / "e.csv"), text);
    r = run({"export", "--db", db, "--out", dir / "t.csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::istringstream table(e2e::read_file(dir / "t.csv"));
    std::string line;
    std::getline(table, line);
    EXPECT_EQ(line, "time,frequency_hz,level_dbm");
    // The table has one line per reading where a row has 20, so each row read back accounts for 20
    // lines. Reading 12, for example, must be at 600000000 + 12 * 1000000 = 612000000 Hz.
    for (const Row& row : rows) {
        char time[32];
        std::time_t t = std::time_t(row.time);
        std::strftime(time, sizeof time, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
        for (size_t i = 0; i < row.levels.size(); ++i) {
            ASSERT_TRUE(std::getline(table, line));
            char level[16];
            std::snprintf(level, sizeof level, "%g", row.levels[i]);
            EXPECT_EQ(line, std::string(time) + "," + std::to_string(600000000 + i * 1000000) + "," + level);
        }
    }
    // Five sweeps of 20 readings use up the 100 lines after the heading; a further line would be a
    // sweep too many.
    EXPECT_FALSE(std::getline(table, line)) << line;
    // The exact listing also shows that no temporary or journal file stays behind.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"carrier.scene", "e.csv", "m.csv", "m.sqlite", "t.csv"}));
}

TEST_F(MonitorStory, TheWaterfallHoldsEverySweepAndCtrlCEndsTheRunCleanly) {
    const std::string svg = dir / "w.svg";
    e2e::Process tool(ctl_argv(with(kMonitor, {"--out", svg})));
    // The picture is drawn again while the monitor runs, so the test waits for three sweeps in it.
    // Until a subtitle is there, sweeps_drawn gives -1 and the wait goes on.
    ASSERT_TRUE(e2e::poll_until([&] { return sweeps_drawn(e2e::read_file(svg)) >= 3; }, WAIT)) << tool.err().text();
    tool.signal(SIGINT);
    e2e::ProgramResult r = tool.finish(WAIT);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // More sweeps may come in between the last look and the signal, so the count is taken from the
    // tool's own closing line. The picture must then agree with it exactly.
    long n = count_after(r.out, "wrote " + svg + ": ");
    ASSERT_GE(n, 3) << r.out;
    EXPECT_EQ(r.out, "wrote " + svg + ": " + std::to_string(n) + kWrote);

    const std::string picture = e2e::read_file(svg);
    EXPECT_EQ(svg_check::xml_problem(picture), "");
    EXPECT_NE(picture.find(">" + std::to_string(n) + " sweeps, 600 MHz to 619.999999 MHz, 20 readings, step 1000000 Hz</text>"),
              std::string::npos);
    size_t title = picture.find(">Spectrum of node " + node_texts::MAC + " ");  // from T1 to T2, or at T
    ASSERT_NE(title, std::string::npos);
    // Steps back 4 characters from the closing tag: " UTC" is 4 and "</text>" is 7, together the
    // 11 compared. This holds for one time as well as for a range of two.
    EXPECT_EQ(picture.substr(picture.find('<', title) - 4, 11), " UTC</text>");
    svg_check::Picture fall = svg_check::image(picture, "waterfall");
    ASSERT_EQ(fall.problem, "");
    ASSERT_EQ(fall.width, 20u);
    ASSERT_EQ(fall.height, size_t(n));
    for (size_t row = 0; row < fall.height; ++row) {
        // One byte per pixel, 20 to a row: a column is a reading and a row is a sweep. The
        // strongest reading has the highest value, so the carrier must be the maximum at index 12
        // in every row.
        const uint8_t* colours = fall.pixels.data() + row * 20;
        EXPECT_EQ(std::max_element(colours, colours + 20) - colours, 12) << "the carrier, row " << row;
        EXPECT_GT(colours[12], 240);
        EXPECT_LT(colours[0], 100);
    }
    for (const char* trace : {"last-sweep", "peak-hold", "min-hold", "average"})
        EXPECT_EQ(svg_check::points(picture, trace).size(), 20u) << trace;

    // rsvg-convert draws it at the width a reader looks at it.
    e2e::ProgramResult png = e2e::Process({"/usr/bin/rsvg-convert", "-w", "1200", svg, "-o", dir / "w.png"}).finish(WAIT);
    EXPECT_EQ(png.status, 0);
    EXPECT_EQ(png.err, "");
    std::string drawn = e2e::read_file(dir / "w.png");
    ASSERT_GE(drawn.size(), 24u);
    // In a PNG the width is at byte 16, after 8 bytes of signature, 4 of chunk length and 4 of
    // chunk name; width and height end at byte 24, hence the size check.
    EXPECT_EQ(svg_check::big_endian(drawn, 16), 1200u);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"carrier.scene", "w.png", "w.svg"}));
}

TEST_F(MonitorStory, KilledMidRunTheFileHoldsOnlyWholeRows) {
    const std::string csv = dir / "k.csv";
    e2e::Process tool(ctl_argv(with(kMonitor, {"--format", "rtl_power", "--out", csv})));
    ASSERT_TRUE(e2e::poll_until([&] { return lines_in(csv) >= 3; }, WAIT)) << tool.err().text();
    tool.signal(SIGKILL);
    // SIGKILL gives the program no chance to tidy up, so whole rows in the file mean that each was
    // written out complete while it ran.
    EXPECT_EQ(tool.wait(WAIT), 128 + SIGKILL);
    bool whole = false;
    std::vector<Row> rows = rows_of(e2e::read_file(csv), &whole);
    EXPECT_TRUE(whole);
    EXPECT_GE(rows.size(), 3u);
    for (const Row& r : rows) expect_carrier(r);
}

TEST_F(MonitorStory, ANodeThatStopsAnsweringIsMissedThreeTimesThenTheMonitorEnds) {
    const std::string csv = dir / "s.csv";
    // A count of 1000 keeps the run from finishing by itself before the node is killed, and a
    // timeout of 2 s keeps the three misses short.
    e2e::Process tool(ctl_argv(with(kMonitor, {"--count", "1000", "--timeout", "2", "--format", "rtl_power", "--out", csv})));
    ASSERT_TRUE(e2e::poll_until([&] { return lines_in(csv) >= 2; }, WAIT)) << tool.err().text();
    node->kill();
    e2e::ProgramResult r = tool.finish(WAIT);
    EXPECT_EQ(r.status, 1);
    const size_t answered = lines_in(csv);
    EXPECT_EQ(r.out, "wrote " + csv + ": " + std::to_string(answered) + kWrote);
    // A loaded machine may have missed a sweep before; the last three are missed in a row.
    std::vector<std::string> lines;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);) lines.push_back(line + "\n");
    // At least three misses and the line that says why the monitor stops.
    ASSERT_GE(lines.size(), 4u) << r.err;
    auto missed = [](size_t i) {
        return "skarvelctl: sweep " + std::to_string(i) + " of 1000 missed: no periodogram from node " + node_texts::MAC + " within 2 s\n";
    };
    // Each sweep was either answered, with a row, or missed, with a line, and the final line is no
    // sweep. With 2 rows and 4 lines the last sweep is 2 + 4 - 1 = 5, and 3, 4 and 5 are the ones
    // missed in a row.
    const size_t last = answered + lines.size() - 1;
    EXPECT_EQ(lines[lines.size() - 4] + lines[lines.size() - 3] + lines[lines.size() - 2] + lines.back(),
              missed(last - 2) + missed(last - 1) + missed(last) + "skarvelctl: stopping: 3 sweeps missed in a row\n");
    // Written as i + 4 < size because the sizes are unsigned.
    for (size_t i = 0; i + 4 < lines.size(); ++i) {
        const std::string& line = lines[i];
        // Compares the line without its sweep number, which is not known here: "skarvelctl: sweep
        // " is 18 characters, and the text goes on at the next space. missed(0) has the one digit
        // 0 there, so its rest starts at 19.
        EXPECT_EQ(line.substr(0, 18) + line.substr(line.find(' ', 18)), "skarvelctl: sweep " + missed(0).substr(19)) << line;
    }
}

namespace {

// Runs SQL on a store as another program would.
struct Sql {
    sqlite3* db = nullptr;
    explicit Sql(const std::string& path, const char* statements) {
        sqlite3_open(path.c_str(), &db);
        char* error = nullptr;
        EXPECT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
        // error is null when the statements succeeded, and sqlite3_free accepts that.
        sqlite3_free(error);
    }
    // Closing the connection rolls back a transaction that is still open and so gives up its lock.
    ~Sql() { sqlite3_close(db); }
};

}  // namespace

// Each store is refused with one line before a job goes out, and is left
// byte for byte as it was.
TEST_F(MonitorStory, StoresThatCannotBeUsedGiveOneLineAndKeepWhatTheyHold) {
    const std::string good = dir / "good.sqlite";
    e2e::ProgramResult made = ctl(with(kMonitor, {"--count", "2", "--db", good}));
    ASSERT_EQ(made.status, 0) << made.err;
    // The finished store is kept as bytes, from which the newer and the locked case make their own
    // copies.
    const std::string stored = e2e::read_file(good);
    const std::string newer = "store " + (dir / "newer.sqlite") +
                              " has version 3, newer than the version 2 this skarvelctl reads and writes";
    // Version 0 is what SQLite reports for a database whose user_version was never set, as in the
    // table made by plain SQL below.
    const std::string older = "store " + (dir / "older.sqlite") +
                              " has version 0, older than the version 2 this skarvelctl reads and writes";
    const std::string junk = "cannot read store " + (dir / "junk.sqlite") + ": file is not a database";
    const std::string locked = "cannot write to store " + (dir / "locked.sqlite") +
                               ": it is locked by another program (waited 2 s)";
    struct Case {
        std::string name;
        std::function<void(const std::string&)> make;
        std::string monitor_error, export_error;  // export_error empty: it reads the store
    };
    // In each make the stream is a temporary that closes at its semicolon, so the bytes are on
    // disk before Sql opens the file. The locked case is a valid store here; its lock is taken
    // later, in the loop.
    const Case cases[] = {
        {"newer", [&](const std::string& p) { std::ofstream(p) << stored; Sql(p, "PRAGMA user_version = 3"); },
         newer, newer},
        {"older", [](const std::string& p) { Sql(p, "CREATE TABLE sweep (t, data); INSERT INTO sweep VALUES (1, 'x')"); },
         older, older},
        {"junk", [](const std::string& p) { std::ofstream(p) << std::string(8192, 'x'); }, junk, junk},
        // Readers go on while another program writes.
        {"locked", [&](const std::string& p) { std::ofstream(p) << stored; }, locked, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / (c.name + ".sqlite");
        c.make(path);
        // Read after make has finished, so the comparison at the end covers only what skarvelctl
        // did.
        const std::string before = e2e::read_file(path);
        {
            std::unique_ptr<Sql> holder;
            // BEGIN IMMEDIATE takes the write lock at once without changing anything. The monitor
            // cannot write, while the export can still read. The holder lives until the end of
            // this block, and so the lock lasts through both commands.
            if (c.name == "locked") holder = std::make_unique<Sql>(path, "BEGIN IMMEDIATE");
            e2e::ProgramResult m = ctl(with(kMonitor, {"--count", "1", "--db", path}));
            EXPECT_EQ(m.status, 1);
            EXPECT_EQ(m.out, "");
            EXPECT_EQ(m.err, "skarvelctl: " + c.monitor_error + "\n");
            e2e::ProgramResult e = run({"export", "--db", path, "--out", dir / (c.name + ".csv")});
            EXPECT_EQ(e.status, c.export_error.empty() ? 0 : 1);
            EXPECT_EQ(e.err, c.export_error.empty() ? "" : "skarvelctl: " + c.export_error + "\n");
            // The locked copy exports the 2 sweeps of the first run.
            EXPECT_EQ(e.out, c.export_error.empty() ? "wrote " + (dir / (c.name + ".csv")) + ": 2" + kWrote : "");
        }
        EXPECT_EQ(e2e::read_file(path), before);
    }
    // The 2 scans are those that filled the good store; a refusal after the job had been sent
    // would raise the count.
    EXPECT_EQ(node->console().count("About to scan..\n\n\r"), 2u) << "no job for a store refused";
}

// The store on a small file system of its own: the sweep that does not fit
// is not stored, every one before it is.
TEST_F(MonitorStory, AFullDiskEndsTheMonitorAndLosesNoStoredSweep) {
    // Mounting a file system needs root, which unshare -rm gives inside a user namespace of its
    // own. The trial run finds out whether the machine allows that.
    if (e2e::Process({"/usr/bin/unshare", "-rm", "/bin/true"}).finish(WAIT).status != 0)
        GTEST_SKIP() << "no user and mount namespaces on this machine";
    ASSERT_EQ(mkdir((dir / "small").c_str(), 0755), 0);
    const std::string db = dir / "small/s.sqlite", csv = dir / "full.csv", out = dir / "export.csv";
    std::string command;
    // The arguments are joined with spaces and not quoted, so none of them may hold a space or a
    // character special to the shell.
    for (const std::string& a : ctl_argv(with(kMonitor, {"--count", "1000", "--format", "rtl_power", "--db", db, "--out", csv})))
        command += a + " ";
    // The mount is visible only inside this namespace, so the export has to run in the same shell.
    // The csv and the export lie outside the small file system: they take none of its space and
    // can be read afterwards.
    const std::string script = "mount -t tmpfs -o size=320k tmpfs " + (dir / "small") + " && " + command +
                               "; echo monitor $?; " + SKARVELCTL_PATH + " export --format rtl_power --db " + db +
                               " --out " + out + "; echo export $?";
    e2e::ProgramResult r = e2e::Process({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script}).finish(WAIT);
    std::string rows = e2e::read_file(csv);
    size_t written = lines_in(csv);
    ASSERT_GE(written, 3u) << r.out << r.err;
    // The sweep that does not fit already has its row in the csv, so the store holds one fewer.
    const std::string stored = std::to_string(written - 1);
    EXPECT_EQ(r.out, "wrote " + csv + ": " + std::to_string(written) + kWrote + "stored " + stored + " sweeps in " + db +
                         "\nmonitor 1\nwrote " + out + ": " + stored + kWrote + "export 0\n");
    EXPECT_EQ(r.err, "skarvelctl: cannot store the sweep in " + db + ": database or disk is full\n");
    // Drops the last row: the search starts before the final newline and finds the one that ends
    // the row before. In "a\nb\n" that is index 1, which leaves "a\n".
    EXPECT_EQ(e2e::read_file(out), rows.substr(0, rows.rfind('\n', rows.size() - 2) + 1));
}

namespace {

// The node on a site broker bridged to the central one as the README says.
class BridgeStory : public MonitorStory {
protected:
    // The base class has built the central broker by now, so its port is known. The topic line
    // carries messages both ways at QoS 2 and puts site1/ in front on the central side only: the
    // node's skarvel/clients/... is site1/skarvel/clients/... there.
    e2e::Broker site{e2e::BrokerOptions{
        .extraConfig = "connection central\naddress 127.0.0.1:" + std::to_string(broker.port()) +
                       "\nbridge_protocol_version mqttv31\nremote_clientid site1-bridge\n"
                       "topic skarvel/clients/# both 2 \"\" site1/\n"}};

    // Gives the address of the site broker, so the node does not connect to the central one.
    std::string route() const override { return site.address(); }
};

}  // namespace

TEST_F(BridgeStory, ScanOnTheCentralBrokerReachesTheNodeBehindTheSitePrefix) {
    ASSERT_TRUE(site.running());
    // Waits until the bridge has subscribed on the central broker. A job published earlier would
    // have no subscriber and never reach the node.
    ASSERT_TRUE(e2e::poll_until([&] { return broker.log().find("\tsite1/skarvel/clients/# (QoS 2)") != std::string::npos; }, WAIT))
        << broker.log();
    e2e::ProgramResult r = ctl({"--topic-prefix", "site1/", "scan", "--fmin", "600000000", "--fmax", "619999999", "--nsamples", "80"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "periodogram from " + node_texts::MAC + " at 0000-00-00T00-00-00\n"
                     "span: 600000000 Hz to 619999999 Hz, 20 readings, step 1000000 Hz\n"
                     "strongest: -80.7 dBm at 612000000 Hz\n");
    // q2 and r1 are the QoS and the retain flag in the broker's log, and the sender is the
    // bridge's client id, so the document cannot have come from a node connected directly.
    EXPECT_NE(broker.log().find("Received PUBLISH from site1-bridge (d0, q2, r1, m"), std::string::npos)
        << "the document came over the bridge";
}
