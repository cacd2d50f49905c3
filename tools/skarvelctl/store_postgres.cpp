// The store in a PostgreSQL database, which many monitors on many machines
// write at once. A monitor's sweeps go through a bounded queue to a thread
// of their own, which rides out a lost connection by reconnecting.
#include <endian.h>
#include <libpq-fe.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "commands.h"
#include "store_sql.h"

namespace skarvelctl {

namespace {

// The server numbers the rows itself (GENERATED ALWAYS), so monitors writing at once need not
// agree on ids, and an ordinary INSERT that names an id is refused. The version table is created
// empty here; new_layout() adds its one row in the same script.
const char* const kSweeps =
    "CREATE TABLE sweep (\n"
    "    id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,\n"
    "    node TEXT NOT NULL,\n"
    "    received BIGINT NOT NULL,\n"
    "    node_stamp TEXT NOT NULL,\n"
    "    fmin BIGINT NOT NULL,\n"
    "    fmax BIGINT NOT NULL,\n"
    "    step BIGINT NOT NULL,\n"
    "    readings BYTEA NOT NULL\n"
    ");\n"
    "CREATE INDEX sweep_received ON sweep (received);\n"
    "CREATE TABLE skarvel_meta (version INTEGER NOT NULL);\n";

// Sweeps that wait while the database is away: a day of one sweep a
// minute from three nodes, or an hour of one a second.
constexpr size_t kQueued = 4096;
// Waits between attempts double from the first to the last: 100, 200, 400, 800, 1600, 3200 ms,
// then 5 s from there on.
constexpr auto kFirstRetry = std::chrono::milliseconds(100);
constexpr auto kLastRetry = std::chrono::seconds(5);
// How long the end of a run waits for a database that is away.
constexpr auto kFlushWait = std::chrono::seconds(30);

// ?1 ?2 ... as $1 $2 ...; the statements hold no other question mark.
std::string dollars(std::string sql) {
    for (char& c : sql)
        if (c == '?') c = '$';
    return sql;
}

// libpq's messages end in a newline and may run over several lines, while Failure::why and the
// notes want one. Null and empty text both give the fallback, so a message never ends in a bare
// colon.
std::string first_line(const char* text) {
    std::string s = text ? text : "";
    s = s.substr(0, s.find('\n'));
    return s.empty() ? "the connection failed" : s;
}

// The 1 passed to PQconnectdbParams makes libpq expand dbname as a whole connection string. The
// caller owns the result and must pass it to PQfinish even when the connection failed. The empty
// notice processor keeps the server's notices off stderr, where libpq prints them by default; each
// reconnection sets it anew, since it belongs to one connection.
PGconn* connect(const std::string& uri) {
    // The URI's own settings win over these, which come before it.
    const char* keys[] = {"connect_timeout", "fallback_application_name", "dbname", nullptr};
    const char* values[] = {"10", "skarvelctl", uri.c_str(), nullptr};
    PGconn* c = PQconnectdbParams(keys, values, 1);
    if (c && PQstatus(c) == CONNECTION_OK) PQsetNoticeProcessor(c, [](void*, const char*) {}, nullptr);
    return c;
}

// Two threads share this object. Until start_writer() the opening thread alone uses conn_;
// afterwards the writer runs its statements on it without holding m_, and only reconnect()
// replaces it. The queue, counters, flags, fatal_ and notes_ are guarded by m_. A non-empty fatal_
// is final: the writer stops and add() and flush() fail from then on.
class PostgresStore : public SqlStore {
public:
    PostgresStore(PGconn* c, const std::string& uri) : SqlStore(store_name(uri)), uri_(uri), conn_(c) {}
    // The writer drains the queue before it ends, unless the database is away, when ending_ stops
    // the retries after the next failed attempt. The connection is closed after the join because
    // the writer may still be using or replacing it. Without a writer, as for a reader, only the
    // connection is closed.
    ~PostgresStore() override {
        if (writer_.joinable()) {
            {
                std::lock_guard<std::mutex> hold(m_);
                ending_ = true;
            }
            changed_.notify_all();
            writer_.join();
        }
        PQfinish(conn_);
    }

    // From here on add() queues and the writer thread stores.
    void start_writer() { writer_ = std::thread([this] { write(); }); }

    bool add(const Sweep& s, std::string* error) override;
    bool flush(std::string* error) override;

protected:
    Outcome run(const std::string& sql, const Values& values, const std::function<bool(const Row&)>& row,
                Failure* f) override;
    const char* begin_writing() const override { return "BEGIN"; }
    // Repeatable read gives all statements of the transaction one snapshot, so sweeps that
    // monitors commit meanwhile do not appear halfway through a read.
    const char* begin_reading() const override { return "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"; }
    std::string new_layout() const override {
        return kSweeps + std::string(kSightings) + "INSERT INTO skarvel_meta VALUES (" + std::to_string(kVersion) + ");\n";
    }
    std::string set_version(int v) const override {
        return "UPDATE skarvel_meta SET version = " + std::to_string(v) + ";\n";
    }
    bool version(int& v, bool& fresh, Failure* f) override;
    // An advisory lock belongs to the transaction, and the server releases it at commit or
    // rollback, so there is no unlock to call. It must therefore be taken after BEGIN; outside a
    // transaction it would be gone as soon as the statement ended.
    Outcome lock(int64_t key, Failure* f) override {
        return run("SELECT pg_advisory_xact_lock(?1)", {{Value::integer, key, {}}}, [](const Row&) { return true; }, f);
    }

private:
    // A view of the single row in a result, valid only until run() clears that result. What a
    // callback keeps from chars() has to be copied.
    struct Columns : Row {
        const PGresult* r;
        explicit Columns(const PGresult* result) : r(result) {}
        // Binary results: integers in network order.
        int64_t integer(int c) const override {
            // The width follows the column's type: 1 byte for a boolean, 2, 4 or 8 for the integer
            // types. The bytes 00 00 00 02 of an INTEGER read as 2. memcpy is used because the
            // value need not be aligned. A NULL has length 0 and falls through to 0, which
            // version() relies on for max() over an empty table.
            const char* v = PQgetvalue(r, 0, c);
            switch (PQgetlength(r, 0, c)) {
            case 1: return uint8_t(v[0]);
            case 2: { uint16_t x; std::memcpy(&x, v, 2); return int16_t(be16toh(x)); }
            case 4: { uint32_t x; std::memcpy(&x, v, 4); return int32_t(be32toh(x)); }
            case 8: { uint64_t x; std::memcpy(&x, v, 8); return int64_t(be64toh(x)); }
            }
            return 0;
        }
        std::string_view chars(int c) const override { return {PQgetvalue(r, 0, c), size_t(PQgetlength(r, 0, c))}; }
    };
    Outcome failed(const PGresult* r, Failure* f) const;
    void write();
    // Reconnects, waiting longer after each failure; false once the run ends.
    bool reconnect(std::unique_lock<std::mutex>& hold, const std::string& why);
    // What the writer thread has to say, said from the caller's thread.
    void tell();

    const std::string uri_;
    PGconn* conn_;
    std::thread writer_;
    std::mutex m_;
    std::condition_variable changed_;
    std::deque<Entry> queue_;
    // Either 0 or 1, as the writer takes one entry at a time. flush() needs it: the queue is
    // already empty while the last entry is still being stored.
    size_t busy_ = 0;  // entries taken from the queue, not yet stored
    size_t dropped_ = 0;
    bool ending_ = false, flushing_ = false, away_ = false;
    std::string fatal_;
    std::vector<std::string> notes_;
};

// Takes a null result when a statement could not be sent or the connection broke without an error
// result; the text then comes from the connection. The distinction matters to write(): lost leads
// to a retry of the same entry, failed ends the writer.
SqlStore::Outcome PostgresStore::failed(const PGresult* r, Failure* f) const {
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const char* primary = r ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    // Class 08 is the connection's; 57P01-57P03, a server shutting down or
    // starting up.
    bool lost = PQstatus(conn_) != CONNECTION_OK ||
                (state && (std::strncmp(state, "08", 2) == 0 || std::strncmp(state, "57P0", 4) == 0));
    f->outcome = lost ? Outcome::lost : Outcome::failed;
    f->why = primary ? primary : first_line(PQerrorMessage(conn_));
    return f->outcome;
}

SqlStore::Outcome PostgresStore::run(const std::string& sql, const Values& values,
                                     const std::function<bool(const Row&)>& row, Failure* f) {
    std::vector<const char*> texts;
    std::vector<int> lengths, formats;
    std::vector<std::string> numbers;
    // texts keeps pointers into these strings. Without the reserve, a growing vector would move
    // them and leave earlier pointers dangling.
    numbers.reserve(values.size());
    for (const Value& v : values) {
        if (v.kind == Value::integer) {
            numbers.push_back(std::to_string(v.number));
            texts.push_back(numbers.back().c_str());
            lengths.push_back(0);
            formats.push_back(0);
        } else {
            // Text and bytes go in binary format with an explicit length, since a string_view has
            // no terminating zero. Integers go as decimal text, for which libpq ignores the
            // length, and the server infers their type from the statement.
            texts.push_back(v.chars.data());
            lengths.push_back(int(v.chars.size()));
            formats.push_back(1);
        }
    }
    // Only the simple protocol accepts several statements in one text, which the layout scripts
    // need. The other call takes a single statement but returns binary results, which Columns
    // expects; a query without values therefore still goes that way when it has a row callback.
    int sent = values.empty() && !row
                   ? PQsendQuery(conn_, sql.c_str())
                   : PQsendQueryParams(conn_, dollars(sql).c_str(), int(values.size()), nullptr, texts.data(),
                                       lengths.data(), formats.data(), 1);
    if (!sent) return failed(nullptr, f);
    // Rows arrive one by one instead of being collected in memory first. It has to be set right
    // after sending, before the first PQgetResult.
    PQsetSingleRowMode(conn_);
    Outcome o = Outcome::done;
    bool wanted = true;
    // Every result is taken, also after a failure, so the connection is
    // ready for the next statement.
    while (PGresult* r = PQgetResult(conn_)) {
        ExecStatusType status = PQresultStatus(r);
        if (status == PGRES_SINGLE_TUPLE && row && wanted) wanted = row(Columns(r));
        else if (status != PGRES_SINGLE_TUPLE && status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK &&
                 o == Outcome::done)
            o = failed(r, f);
        PQclear(r);
    }
    if (o == Outcome::done && PQstatus(conn_) != CONNECTION_OK) o = failed(nullptr, f);
    return o;
}

// to_regclass gives NULL for a missing table instead of an error, so a new database can be probed
// without a failed statement. A sweep table without skarvel_meta yields version 0 but is not
// fresh.
bool PostgresStore::version(int& v, bool& fresh, Failure* f) {
    int64_t meta = 0, sweeps = 0, got = 0;
    if (run("SELECT to_regclass('skarvel_meta') IS NOT NULL, to_regclass('sweep') IS NOT NULL", {},
            [&](const Row& r) { meta = r.integer(0); sweeps = r.integer(1); return true; }, f) != Outcome::done ||
        (meta && run("SELECT max(version) FROM skarvel_meta", {}, [&](const Row& r) { got = r.integer(0); return true; },
                     f) != Outcome::done))
        return false;
    v = int(got);
    fresh = !meta && !sweeps;
    return true;
}

// The notes are swapped out under the lock and printed after it is released, so slow output does
// not hold up the writer.
void PostgresStore::tell() {
    std::vector<std::string> said;
    {
        std::lock_guard<std::mutex> hold(m_);
        said.swap(notes_);
    }
    for (const std::string& n : said) note(n);
}

// The sweep is encoded before the lock is taken. True means queued, not stored; a later storing
// error surfaces in a following add() or in flush().
bool PostgresStore::add(const Sweep& s, std::string* error) {
    Entry e;
    if (!entry(s, e, error)) return false;
    {
        std::unique_lock<std::mutex> hold(m_);
        // A database that is there but slower than the sweeps holds the
        // monitor back; only one that is away has sweeps dropped.
        changed_.wait(hold, [&] { return queue_.size() < kQueued || away_ || !fatal_.empty(); });
        if (!fatal_.empty()) {
            *error = fatal_;
            return false;
        }
        // Still full after the wait means the database is away. With 4096 waiting, the oldest goes
        // and the new one takes its place, so the length stays 4096.
        if (queue_.size() == kQueued) {
            queue_.pop_front();
            ++dropped_;
        }
        queue_.push_back(std::move(e));
    }
    // One condition variable serves the writer, a waiting add() and flush(), so all are woken and
    // each checks its own condition.
    changed_.notify_all();
    tell();
    return true;
}

// Setting flushing_ also bounds the retries in reconnect(), which otherwise go on for as long as
// the run does; it stays set afterwards. The lock is dropped around tell() because tell() takes
// the same mutex.
bool PostgresStore::flush(std::string* error) {
    std::unique_lock<std::mutex> hold(m_);
    flushing_ = true;
    changed_.notify_all();
    changed_.wait(hold, [&] { return (queue_.empty() && busy_ == 0) || !fatal_.empty(); });
    hold.unlock();
    tell();
    hold.lock();
    if (!fatal_.empty()) *error = fatal_;
    return fatal_.empty();
}

bool PostgresStore::reconnect(std::unique_lock<std::mutex>& hold, const std::string& why) {
    notes_.push_back("lost the connection to store " + name_ + " (" + why + "); reconnecting, while up to " +
                     std::to_string(kQueued) + " sweeps wait (the oldest dropped first)");
    // Wakes an add() blocked on a full queue, which may now drop the oldest sweep instead of
    // waiting.
    away_ = true;
    changed_.notify_all();
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kFirstRetry);
    auto gave_up = std::chrono::steady_clock::time_point::max();
    for (;;) {
        // Connecting can take seconds, so it happens unlocked and add() keeps queuing meanwhile.
        hold.unlock();
        PGconn* c = connect(uri_);
        bool up = c && PQstatus(c) == CONNECTION_OK;
        std::string failure = up ? "" : first_line(PQerrorMessage(c));
        hold.lock();
        if (up) {
            PQfinish(conn_);
            conn_ = c;
            notes_.push_back("store " + name_ + " is back; " + std::to_string(queue_.size() + busy_) +
                             " sweeps waiting, " + std::to_string(dropped_) + " dropped");
            away_ = false;
            return true;
        }
        PQfinish(c);
        // The 30 s run from the first attempt that fails after flush() was called, not from the
        // loss of the connection. max() stands for no deadline yet.
        if (flushing_ && gave_up == std::chrono::steady_clock::time_point::max())
            gave_up = std::chrono::steady_clock::now() + kFlushWait;
        if (std::chrono::steady_clock::now() >= gave_up || ending_) {
            fatal_ = "cannot store " + std::to_string(queue_.size() + busy_) + " sweeps in " + name_ + ": " + failure;
            return false;
        }
        // A flush cuts the current wait short once, to try again at once; when the deadline is
        // set, the normal waits resume. The end of the run cuts it short too.
        changed_.wait_for(hold, wait, [&] { return ending_ || (flushing_ && gave_up == gave_up.max()); });
        wait = std::min(wait * 2, std::chrono::duration_cast<std::chrono::milliseconds>(kLastRetry));
    }
}

void PostgresStore::write() {
    std::unique_lock<std::mutex> hold(m_);
    for (;;) {
        // ending_ alone does not stop the loop: entries still queued are stored first, and only an
        // empty queue breaks out.
        changed_.wait(hold, [&] { return ending_ || !queue_.empty(); });
        if (queue_.empty() || !fatal_.empty()) break;
        Entry e = std::move(queue_.front());
        queue_.pop_front();
        busy_ = 1;
        hold.unlock();
        Failure f;
        Outcome o = store(e, &f);
        hold.lock();
        busy_ = 0;
        if (o == Outcome::lost) {
            // Back to the front: it is still the oldest.
            if (queue_.size() == kQueued) ++dropped_;
            else queue_.push_front(std::move(e));
            if (!reconnect(hold, f.why)) break;
        } else if (o != Outcome::done) {
            fatal_ = failure_text(kStoring, f);
            break;
        }
        changed_.notify_all();
    }
    changed_.notify_all();
}

}  // namespace

std::unique_ptr<Store> open_postgres(const std::string& uri, Store::Access access, std::string* error) {
    PGconn* c = connect(uri);
    if (!c || PQstatus(c) != CONNECTION_OK) {
        *error = "cannot open store " + store_name(uri) + ": " + first_line(c ? PQerrorMessage(c) : nullptr);
        PQfinish(c);
        return nullptr;
    }
    auto s = std::make_unique<PostgresStore>(c, uri);
    // The layout is created or checked on this thread before the writer starts, so the two never
    // use the connection at once. On failure the store's destructor closes the connection.
    if (!s->layout(access, error)) return nullptr;
    if (access == Store::Access::write) s->start_writer();
    return s;
}

}  // namespace skarvelctl
