// The store on both engines: an SQLite file and a real PostgreSQL server
// (one for the whole program), then monitors against the real node.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/node_documents.h"
#include "store.h"
#include "tests/support/suite.h"
#include "tests/support/postgres.h"
#include "tests/support/node_texts.h"

using namespace skarvelctl;

namespace {

using suite::WAIT;

constexpr int64_t kArrival = 1499072707;

Sweep sweep(const std::string& node, int64_t received, long fmin, const std::string& data, long count = 3) {
    std::string error;
    auto p = parse_periodogram(node_documents::periodogram("2017-07-03T09-05-07", fmin, fmin + 999, count, data), &error);
    EXPECT_TRUE(p) << error;
    Sweep s{node, received, p.value_or(Periodogram{})};
    s.periodogram.mac_address = node;
    return s;
}

bool same(const Sweep& a, const Sweep& b) {
    const Periodogram &p = a.periodogram, &q = b.periodogram;
    return a.node == b.node && a.received == b.received && p.timestamp == q.timestamp && p.mac_address == q.mac_address &&
           p.fmin == q.fmin && p.fmax == q.fmax && p.levels == q.levels;
}

// Runs SQL on an SQLite store as another program would.
void sqlite_sql(const std::string& path, const std::string& statements) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

enum class Engine { sqlite, postgres };

std::string engine_name(const ::testing::TestParamInfo<Engine>& e) {
    return e.param == Engine::sqlite ? "SQLite" : "PostgreSQL";
}

// A new, empty store of the engine, as --db names it.
class Stores {
public:
    explicit Stores(Engine engine) : engine_(engine) {}
    // Empty when the engine cannot be had here; skip() says why.
    std::string fresh() {
        if (engine_ == Engine::sqlite) return dir_ / ("s" + std::to_string(++made_) + ".sqlite");
        e2e::Postgres& pg = e2e::shared_postgres();
        return pg.missing().empty() ? pg.uri(pg.create_database()) : "";
    }
    std::string skip() const { return engine_ == Engine::postgres ? e2e::shared_postgres().missing() : ""; }
    // Runs SQL on the store, bypassing the tool.
    void sql(const std::string& db, const std::string& statements) {
        if (engine_ == Engine::sqlite) return sqlite_sql(db, statements);
        std::string r = e2e::shared_postgres().sql(db.substr(db.rfind('/') + 1), statements);
        EXPECT_EQ(r.rfind("ERROR", 0), std::string::npos) << r;
    }
    const e2e::TempDir& dir() const { return dir_; }

private:
    Engine engine_;
    e2e::TempDir dir_;
    int made_ = 0;
};

class StoreEngines : public ::testing::TestWithParam<Engine> {
protected:
    Stores stores{GetParam()};
    std::string db;

    void SetUp() override {
        if (!stores.skip().empty()) GTEST_SKIP() << stores.skip();
        db = stores.fresh();
    }

    std::unique_ptr<Store> open(Store::Access access = Store::Access::write) {
        std::string error;
        auto store = Store::open(db, access, &error);
        EXPECT_TRUE(store) << error;
        return store;
    }

    std::vector<Sweep> read(const Store::Selection& which = {}) {
        std::string error;
        auto store = Store::open(db, Store::Access::read, &error);
        EXPECT_TRUE(store) << error;
        std::vector<Sweep> out;
        if (store) {
            EXPECT_TRUE(store->each(which, [&](const Sweep& s) { out.push_back(s); return true; }, &error)) << error;
        }
        return out;
    }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(, StoreEngines, ::testing::Values(Engine::sqlite, Engine::postgres), engine_name);

TEST_P(StoreEngines, KeepsEverySweepAsItCameInTheOrderItCame) {
    const std::vector<Sweep> sweeps = {sweep(node_texts::MAC, kArrival + 5, 1000, "-86.7, -inf, -78.6"),
                                       sweep(node_texts::OTHER_MAC, kArrival, 1000, "-126.7, -0.1, 12.3"),
                                       sweep(node_texts::MAC, kArrival + 5, 1000, "-3276.7, 3276.7, -100.0"),
                                       sweep(node_texts::MAC, kArrival + 9, 5000, "-90.0", 1)};
    std::string error;
    {
        auto store = open();
        ASSERT_TRUE(store);
        for (const Sweep& s : sweeps) ASSERT_TRUE(store->add(s, &error)) << error;
        ASSERT_TRUE(store->flush(&error)) << error;
    }
    std::vector<Sweep> back = read();
    ASSERT_EQ(back.size(), 4u);
    // By arrival; sweeps of the same second in the order they were stored.
    for (auto [got, want] : {std::pair{0, 1}, {1, 0}, {2, 2}, {3, 3}})
        EXPECT_TRUE(same(back[size_t(got)], sweeps[size_t(want)])) << got;
    EXPECT_TRUE(std::isinf(back[1].periodogram.levels[1]));

    // A second run appends to the store, also a sweep like the last run's.
    {
        auto store = open();
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->add(sweeps[0], &error)) << error;
    }
    EXPECT_EQ(read().size(), 5u);
}

TEST_P(StoreEngines, SelectsByTimeAndNodeAndTellsTheSeriesApart) {
    std::string error;
    {
        auto store = open();
        ASSERT_TRUE(store);
        for (int64_t t = 0; t < 4; ++t) ASSERT_TRUE(store->add(sweep(node_texts::MAC, kArrival + t, 1000, "-1.0, -2.0, -3.0"), &error));
        ASSERT_TRUE(store->add(sweep(node_texts::OTHER_MAC, kArrival + 1, 1000, "-1.0, -2.0, -3.0"), &error));
        ASSERT_TRUE(store->add(sweep(node_texts::MAC, kArrival + 2, 7000, "-1.0, -2.0, -3.0"), &error));
    }
    struct Case { Store::Selection which; size_t sweeps; std::vector<std::string> series; };
    Case cases[] = {
        {{}, 6, {node_texts::MAC + " 1000-1999 3 x4", node_texts::OTHER_MAC + " 1000-1999 3 x1", node_texts::MAC + " 7000-7999 3 x1"}},
        {{kArrival + 1, kArrival + 2, ""}, 2, {node_texts::MAC + " 1000-1999 3 x1", node_texts::OTHER_MAC + " 1000-1999 3 x1"}},
        {{kArrival + 1, INT64_MAX, node_texts::MAC}, 4, {node_texts::MAC + " 1000-1999 3 x3", node_texts::MAC + " 7000-7999 3 x1"}},
        {{kArrival + 4, INT64_MAX, ""}, 0, {}},
        {{INT64_MIN, INT64_MAX, "aaaaaaaaaaaa"}, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        auto store = open(Store::Access::read);
        ASSERT_TRUE(store);
        std::vector<Store::Series> series;
        ASSERT_TRUE(store->series(c.which, series, &error)) << error;
        std::vector<std::string> texts;
        for (const auto& s : series)
            texts.push_back(s.node + " " + std::to_string(s.fmin) + "-" + std::to_string(s.fmax) + " " +
                            std::to_string(s.readings) + " x" + std::to_string(s.sweeps));
        EXPECT_EQ(texts, c.series);
        EXPECT_EQ(read(c.which).size(), c.sweeps);
    }
}

TEST_P(StoreEngines, RefusesALevelItCannotHoldAndKeepsNothingOfIt) {
    std::string error;
    auto store = open();
    ASSERT_TRUE(store);
    ASSERT_TRUE(store->add(sweep(node_texts::MAC, kArrival, 1000, "-1.0, -2.0, -3.0"), &error));
    EXPECT_FALSE(store->add(sweep(node_texts::MAC, kArrival, 1000, "-1.0, 3276.8, -3.0"), &error));
    EXPECT_EQ(error, "cannot store the sweep in " + db + ": a level of 3276.8 dBm is beyond what the store holds");
    ASSERT_TRUE(store->flush(&error)) << error;
    store.reset();
    EXPECT_EQ(read().size(), 1u);
}

// Each monitor that sees a document offers it; the store keeps it once,
// and keeps apart the same readings sent again by the node.
TEST_P(StoreEngines, StoresADocumentOnceHoweverManyMonitorsSeeIt) {
    const Sweep quiet = sweep(node_texts::MAC, kArrival, 1000, "-126.7, -126.7, -126.7");
    const Sweep loud = sweep(node_texts::MAC, kArrival, 1000, "-80.0, -126.7, -126.7");
    const Sweep other = sweep(node_texts::OTHER_MAC, kArrival, 1000, "-126.7, -126.7, -126.7");
    // Which monitor offers which sweep, in turn; the sweeps the store keeps.
    struct Case { std::vector<std::pair<int, const Sweep*>> offers; size_t kept; };
    const Case cases[] = {
        // Three sweeps alike, seen by both, in either order.
        {{{0, &quiet}, {1, &quiet}, {0, &quiet}, {0, &quiet}, {1, &quiet}, {1, &quiet}}, 3},
        // Another node's, or other readings, are other documents.
        {{{0, &quiet}, {1, &other}, {1, &loud}, {0, &other}, {0, &loud}, {1, &quiet}}, 3},
        // One monitor's fourth is one the other did not see.
        {{{0, &quiet}, {1, &quiet}, {0, &quiet}, {1, &quiet}, {1, &quiet}}, 3},
        // Three monitors.
        {{{0, &quiet}, {1, &quiet}, {2, &quiet}, {2, &loud}, {0, &loud}, {1, &loud}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(&c - cases);
        db = stores.fresh();
        std::string error;
        std::unique_ptr<Store> monitors[3] = {open(), open(), open()};
        for (auto [m, s] : c.offers) ASSERT_TRUE(monitors[m]->add(*s, &error)) << error;
        for (auto& m : monitors) ASSERT_TRUE(m->flush(&error)) << error;
        EXPECT_EQ(read().size(), c.kept);
    }
}

// Two monitors offering the same documents at the same moments, both
// running before the first came (as each subscribes before its first job).
TEST_P(StoreEngines, MonitorsWritingAtOnceStoreEachDocumentOnce) {
    constexpr int kDocuments = 40;
    std::unique_ptr<Store> monitors[3] = {open(), open(), open()};
    auto offer = [&](Store* store, const std::string& node) {
        std::string error;
        for (int i = 0; i < kDocuments; ++i)
            EXPECT_TRUE(store->add(sweep(node, kArrival, 1000, "-1.0, -2.0, " + std::to_string(i) + ".0"), &error)) << error;
        EXPECT_TRUE(store->flush(&error)) << error;
    };
    ASSERT_TRUE(monitors[0] && monitors[1] && monitors[2]);
    std::thread a(offer, monitors[0].get(), node_texts::MAC), b(offer, monitors[1].get(), node_texts::MAC),
        c(offer, monitors[2].get(), node_texts::OTHER_MAC);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(read().size(), size_t(2 * kDocuments));
}

TEST_P(StoreEngines, RefusesANewerStoreAndLeavesItAsItWas) {
    {
        auto store = open();
        ASSERT_TRUE(store);
    }
    stores.sql(db, GetParam() == Engine::sqlite ? "PRAGMA user_version = 3" : "UPDATE skarvel_meta SET version = 3");
    for (Store::Access access : {Store::Access::write, Store::Access::read}) {
        std::string error;
        EXPECT_FALSE(Store::open(db, access, &error));
        EXPECT_EQ(error, "store " + db + " has version 3, newer than the version 2 this skarvelctl reads and writes");
    }
}

TEST(StoreFile, TakesAVersion1StoreUpWithItsSweeps) {
    e2e::TempDir dir;
    const std::string path = dir / "old.sqlite";
    sqlite_sql(path,
               "CREATE TABLE sweep (id INTEGER PRIMARY KEY, node TEXT NOT NULL, received INTEGER NOT NULL,"
               " node_stamp TEXT NOT NULL, fmin INTEGER NOT NULL, fmax INTEGER NOT NULL, step INTEGER NOT NULL,"
               " readings BLOB NOT NULL);"
               "CREATE INDEX sweep_received ON sweep (received);"
               "INSERT INTO sweep VALUES (1, '" + node_texts::MAC + "', 1499072707, 'x', 1000, 1999, 333, x'f6fff6ff');"
               "PRAGMA user_version = 1");
    std::string error;
    auto read_all = [&] {
        std::vector<Sweep> out;
        auto store = Store::open(path, Store::Access::read, &error);
        EXPECT_TRUE(store) << error;
        if (store) store->each({}, [&](const Sweep& s) { out.push_back(s); return true; }, &error);
        return out;
    };
    // Read as it is, then taken up by a writer.
    ASSERT_EQ(read_all().size(), 1u);
    {
        auto store = Store::open(path, Store::Access::write, &error);
        ASSERT_TRUE(store) << error;
        ASSERT_TRUE(store->add(sweep(node_texts::MAC, kArrival, 1000, "-1.0, -2.0, -3.0"), &error)) << error;
    }
    std::vector<Sweep> back = read_all();
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].periodogram.levels, (std::vector<double>{-1.0, -1.0}));
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &q, nullptr);
    sqlite3_step(q);
    EXPECT_EQ(sqlite3_column_int(q, 0), 2);
    sqlite3_finalize(q);
    sqlite3_close(db);
}

TEST(StoreFile, ReadingAStoreThatIsNotThere) {
    e2e::TempDir dir;
    const std::string path = dir / "s.sqlite";
    std::string error;
    EXPECT_FALSE(Store::open(path, Store::Access::read, &error));
    EXPECT_EQ(error, "cannot open store " + path + ": No such file or directory");
    std::ofstream{path};
    EXPECT_FALSE(Store::open(path, Store::Access::read, &error));
    EXPECT_EQ(error, "store " + path + " holds no sweeps yet");
}

// A store copied to read-only media: export reads it where no write-ahead
// log can be made beside it, and adds nothing to the directory.
TEST(StoreFile, ExportReadsAStoreOnReadOnlyMedia) {
    if (e2e::Process({"/usr/bin/unshare", "-rm", "/bin/true"}).finish(WAIT).status != 0)
        GTEST_SKIP() << "no user and mount namespaces on this machine";
    e2e::TempDir dir;
    ASSERT_EQ(mkdir((dir / "media").c_str(), 0755), 0);
    const std::string db = dir / "media/s.sqlite", out = dir / "e.csv";
    std::string error;
    {
        auto store = Store::open(db, Store::Access::write, &error);
        ASSERT_TRUE(store) << error;
        ASSERT_TRUE(store->add(sweep(node_texts::MAC, kArrival, 1000, "-1.0, -2.0, -3.0"), &error)) << error;
    }
    ASSERT_EQ(e2e::TempDir::entries_of(dir / "media"), std::vector<std::string>{"s.sqlite"});
    const std::string media = dir / "media";
    const std::string script = "mount --bind " + media + " " + media + " && mount -o remount,bind,ro " + media + " " +
                               media + " && " + SKARVELCTL_PATH + " export --db " + db + " --out " + out;
    e2e::ProgramResult r = e2e::Process({"/usr/bin/unshare", "-rm", "/bin/sh", "-c", script}).finish(WAIT);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "wrote " + out + ": 1 sweep of 3 readings from 1000 Hz to 1999 Hz\n");
    EXPECT_EQ(e2e::read_file(out), "time,frequency_hz,level_dbm\n2017-07-03T09:05:07Z,1000,-1\n"
                                   "2017-07-03T09:05:07Z,1333,-2\n2017-07-03T09:05:07Z,1666,-3\n");
    EXPECT_EQ(e2e::TempDir::entries_of(media), std::vector<std::string>{"s.sqlite"});
}

TEST(StoreName, IsTheUriWithoutItsPassword) {
    const std::pair<const char*, const char*> cases[] = {
        {"spectrum.sqlite", "spectrum.sqlite"},
        {"postgresql://u:p@h:5432/db", "postgresql://u@h:5432/db"},
        {"postgres://u@h/db", "postgres://u@h/db"},
        {"postgresql://u:p@/db?host=/run/pg", "postgresql://u@/db?host=/run/pg"},
        {"postgresql://h/db?password=p", "postgresql://h/db"},
        {"postgresql://h/db?password=p&user=u", "postgresql://h/db?user=u"},
        {"postgresql://h/db?user=u&password=p&sslmode=require", "postgresql://h/db?user=u&sslmode=require"},
        {"postgresql://h/db?user=u&password=p", "postgresql://h/db?user=u"},
    };
    for (auto [uri, shown] : cases) EXPECT_EQ(store_name(uri), shown) << uri;
}

// What a server store says when it cannot be used: one line naming it
// without its password, and nothing laid out.
TEST(StoreServer, FailuresGiveOneLineWithoutThePassword) {
    e2e::Postgres& pg = e2e::shared_postgres();
    if (!pg.missing().empty()) GTEST_SKIP() << pg.missing();
    const uint16_t away = e2e::free_port();
    const std::string db = pg.create_database();
    pg.sql(db, "CREATE ROLE reader LOGIN");
    struct Case { std::string uri, shown, error; Store::Access access; };
    const Case cases[] = {
        {"postgresql://skarvel:s3cret@127.0.0.1:" + std::to_string(away) + "/x",
         "postgresql://skarvel@127.0.0.1:" + std::to_string(away) + "/x",
         ": connection to server at \"127.0.0.1\", port " + std::to_string(away) + " failed: Connection refused",
         Store::Access::write},
        {"postgresql://127.0.0.1:" + std::to_string(pg.port()) + "/" + db + "?user=reader&password=s3cret",
         "postgresql://127.0.0.1:" + std::to_string(pg.port()) + "/" + db + "?user=reader",
         ": permission denied for schema public", Store::Access::write},
        {pg.socket_uri(db), pg.socket_uri(db), " holds no sweeps yet", Store::Access::read},
        {pg.uri("nosuch"), pg.uri("nosuch"),
         ": connection to server at \"127.0.0.1\", port " + std::to_string(pg.port()) +
             " failed: FATAL:  database \"nosuch\" does not exist",
         Store::Access::read},
    };
    const char* leads[] = {"cannot open store ", "cannot set up store ", "store ", "cannot open store "};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.uri);
        std::string error;
        EXPECT_FALSE(Store::open(c.uri, c.access, &error));
        EXPECT_EQ(error, leads[&c - cases] + c.shown + c.error);
        EXPECT_EQ(store_name(c.uri), c.shown);
    }
    EXPECT_EQ(pg.sql(db, "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"), "0");
}

namespace {

// A node whose readings differ from sweep to sweep, on a fast clock; a
// sweep lasts about half a second, so two monitors both wait for most.
class StoreStory : public suite::NodeStory {
protected:
    e2e::TempDir dir;
    const std::vector<std::string> monitor = {"monitor", "--fmin", "600000000", "--fmax", "619999999", "--nsamples", "400"};

    double scale() const override { return 10; }
    void SetUp() override {
        suite::NodeStory::SetUp();
        std::ofstream(dir / "noisy.scene") << "floor 40\njitter 400\ncarrier 612 200\n";
        start({"--hw-timing", "--rf-scene", dir / "noisy.scene"});
        ASSERT_TRUE(serving());
    }
    std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& more) const {
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    // The lines of an rtl_power file without their time: the documents.
    static std::multiset<std::string> documents(const std::string& csv) {
        std::multiset<std::string> out;
        std::istringstream lines(e2e::read_file(csv));
        for (std::string line; std::getline(lines, line);) out.insert(line.substr(22));
        return out;
    }
};

class StoreStories : public StoreStory, public ::testing::WithParamInterface<Engine> {
protected:
    Stores stores{GetParam()};
    void SetUp() override {
        if (!stores.skip().empty()) GTEST_SKIP() << stores.skip();
        StoreStory::SetUp();
    }
};

}  // namespace

INSTANTIATE_TEST_SUITE_P(, StoreStories, ::testing::Values(Engine::sqlite, Engine::postgres), engine_name);

// Both monitors see every document; the store holds each one once.
TEST_P(StoreStories, TwoMonitorsOnOneStoreStoreEachSweepOnce) {
    const std::string db = stores.fresh(), a = dir / "a.csv", b = dir / "b.csv", out = dir / "e.csv";
    auto args = [&](const std::string& csv) {
        return ctl_argv(with(monitor, {"--count", "6", "--format", "rtl_power", "--out", csv, "--db", db}));
    };
    e2e::Process first(args(a)), second(args(b));
    EXPECT_EQ(first.wait(WAIT), 0) << first.err().text();
    EXPECT_EQ(second.wait(WAIT), 0) << second.err().text();
    e2e::ProgramResult e = e2e::run_skarvelctl({"export", "--db", db, "--out", out, "--format", "rtl_power"}, WAIT);
    ASSERT_EQ(e.status, 0) << e.err;
    std::multiset<std::string> seen_a = documents(a), seen_b = documents(b), stored = documents(out), both;
    std::set<std::string> seen(seen_a.begin(), seen_a.end());
    seen.insert(seen_b.begin(), seen_b.end());
    std::set_intersection(seen_a.begin(), seen_a.end(), seen_b.begin(), seen_b.end(), std::inserter(both, both.end()));
    EXPECT_FALSE(both.empty()) << "the monitors saw documents in common";
    EXPECT_EQ(stored.size(), seen.size());
    EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), seen);
}

namespace {

class ServerStory : public StoreStory {
protected:
    void SetUp() override {
        if (!e2e::shared_postgres().missing().empty()) GTEST_SKIP() << e2e::shared_postgres().missing();
        StoreStory::SetUp();
    }
};

}  // namespace

// The database goes away under a running monitor and comes back: every
// sweep that waited is stored.
TEST_F(ServerStory, AServerRestartUnderAMonitorLosesNoSweep) {
    e2e::Postgres& pg = e2e::shared_postgres();
    const std::string name = pg.create_database();
    const std::string db = "postgresql://skarvel:s3cret@127.0.0.1:" + std::to_string(pg.port()) + "/" + name;
    const std::string shown = "postgresql://skarvel@127.0.0.1:" + std::to_string(pg.port()) + "/" + name;
    e2e::Process m(ctl_argv(with(monitor, {"--count", "8", "--every", "0.5", "--db", db})));
    auto stored = [&] { return std::atoi(pg.sql(name, "SELECT count(*) FROM sweep").c_str()); };
    ASSERT_TRUE(e2e::poll_until([&] { return stored() >= 2; }, WAIT)) << m.err().text();
    pg.stop();
    ASSERT_TRUE(m.err().wait_for("lost the connection to store " + shown, WAIT)) << m.err().text();
    // A sweep more waits while the server is away.
    const size_t jobs = node->console().count("About to scan..\n\n\r");
    ASSERT_TRUE(e2e::poll_until([&] { return node->console().count("About to scan..\n\n\r") > jobs + 1; }, WAIT));
    pg.start();
    ASSERT_TRUE(pg.running());
    e2e::ProgramResult r = m.finish(WAIT);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "stored 8 sweeps in " + shown + "\n");
    EXPECT_NE(r.err.find(" (the oldest dropped first)\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("skarvelctl: store " + shown + " is back; "), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
    EXPECT_EQ(stored(), 8);
}

// A database that cannot be reached ends monitor and export with one line
// naming it without its password, before a job goes out.
TEST_F(ServerStory, AnUnreachableDatabaseEndsTheCommandWithOneLine) {
    const std::string port = std::to_string(e2e::free_port());
    const std::string line = "skarvelctl: cannot open store postgresql://skarvel@127.0.0.1:" + port +
                             "/x: connection to server at \"127.0.0.1\", port " + port + " failed: Connection refused\n";
    const std::string db = "postgresql://skarvel:s3cret@127.0.0.1:" + port + "/x";
    for (const std::vector<std::string>& args :
         {ctl_argv(with(monitor, {"--count", "1", "--db", db})),
          e2e::skarvelctl_argv({"export", "--db", db, "--out", dir / "e.csv"})}) {
        e2e::ProgramResult r = e2e::Process(args).finish(WAIT);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, line);
    }
    EXPECT_EQ(node->console().count("About to scan..\n\n\r"), 0u) << "no job for a store refused";
    EXPECT_EQ(e2e::TempDir::entries_of(dir.path()), std::vector<std::string>{"noisy.scene"});
}
