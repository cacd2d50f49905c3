#include "store.h"

#include <chrono>
#include <cmath>
#include <random>

#include "store_sql.h"

namespace skarvelctl {

namespace {

// Every level the node writes has one decimal: tenths of dBm in 16 bits,
// little-endian, with the lowest value for a zero reading (-inf).
constexpr int16_t kZeroReading = INT16_MIN;

// A document reaches every monitor within moments; the node's own stamp
// repeats its last clock setting and a quiet band gives the same readings
// sweep after sweep, so the same document seen by another monitor is told
// from a new sweep by its time of arrival too.
constexpr int64_t kSameDocumentUs = 5'000'000;
// Sightings older than this can match no new one.
constexpr int64_t kSightingsKeptUs = 60'000'000;

constexpr int64_t kLayoutLock = 0x736b617276656c00;  // "skarvel"

const char* const kFindSeen =
    "SELECT w.id FROM sighting s JOIN sweep w ON w.id = s.sweep"
    " WHERE s.at BETWEEN ?1 AND ?2 AND s.monitor <> ?9 AND w.node = ?3 AND w.node_stamp = ?4 AND w.fmin = ?5 AND w.fmax = ?6"
    " AND w.step = ?7 AND w.readings = ?8"
    " AND NOT EXISTS (SELECT 1 FROM sighting m WHERE m.sweep = w.id AND m.monitor = ?9)"
    " ORDER BY w.id LIMIT 1";
const char* const kInsert =
    "INSERT INTO sweep (node, received, node_stamp, fmin, fmax, step, readings) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) RETURNING id";
const char* const kSight = "INSERT INTO sighting (sweep, monitor, at) VALUES (?1, ?2, ?3)";
const char* const kForget = "DELETE FROM sighting WHERE at < ?1";
const char* const kSelected = " FROM sweep WHERE received >= ?1 AND received < ?2 AND (?3 = '' OR node = ?3)";

bool is_server(const std::string& db) {
    return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

int64_t now_us() {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

int64_t random_id() {
    std::random_device r;
    return int64_t((uint64_t(r()) << 32 | r()) >> 1);
}

// FNV-1a: the same number for a node in every monitor, whatever its build.
int64_t node_key(const std::string& node) {
    uint64_t h = 0xcbf29ce484222325;
    for (unsigned char c : node) h = (h ^ c) * 0x100000001b3;
    return int64_t(h >> 1);
}

std::string encode(const std::vector<double>& levels, std::string* error) {
    std::string out;
    out.reserve(levels.size() * 2);
    for (double v : levels) {
        double tenths = std::round(v * 10);
        if (std::isfinite(v) && (tenths <= kZeroReading || tenths > INT16_MAX)) {
            *error = "a level of " + number_text(v) + " dBm is beyond what the store holds";
            return {};
        }
        auto t = uint16_t(std::isfinite(v) ? int16_t(tenths) : kZeroReading);
        out += char(t & 0xff);
        out += char(t >> 8);
    }
    return out;
}

// `bytes` has an even size.
std::vector<double> decode(std::string_view bytes) {
    std::vector<double> levels;
    levels.reserve(bytes.size() / 2);
    for (size_t i = 0; i < bytes.size(); i += 2) {
        auto t = int16_t(uint16_t(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
        levels.push_back(t == kZeroReading ? -INFINITY : t / 10.0);
    }
    return levels;
}

}  // namespace

const char* const kSightings =
    "CREATE TABLE sighting (\n"
    "    sweep BIGINT NOT NULL,\n"
    "    monitor BIGINT NOT NULL,\n"
    "    at BIGINT NOT NULL,\n"
    "    PRIMARY KEY (sweep, monitor)\n"
    ");\n"
    "CREATE INDEX sighting_at ON sighting (at);\n";
const char* const kReading = "cannot read store ";
const char* const kWriting = "cannot write to store ";
const char* const kSettingUp = "cannot set up store ";
const char* const kStoring = "cannot store the sweep in ";

std::unique_ptr<Store> Store::open(const std::string& db, Access access, std::string* error) {
    return is_server(db) ? open_postgres(db, access, error) : open_sqlite(db, access, error);
}

std::string store_name(const std::string& db) {
    if (!is_server(db)) return db;
    // postgresql://user:password@host/... and ...?password=... lose the password.
    std::string name = db;
    size_t authority = name.find("://") + 3, at = name.find('@', authority), end = name.find_first_of("/?", authority);
    if (at != std::string::npos && at < end) {
        size_t colon = name.find(':', authority);
        if (colon < at) name.erase(colon, at - colon);
    }
    for (size_t p; (p = name.find("password=")) != std::string::npos && p > 0 &&
                   (name[p - 1] == '?' || name[p - 1] == '&');) {
        bool first = name[p - 1] == '?';
        size_t stop = name.find('&', p);
        name.erase(p - 1, stop == std::string::npos ? std::string::npos : stop - p + 1);
        if (first && p - 1 < name.size()) name[p - 1] = '?';
    }
    return name;
}

SqlStore::SqlStore(std::string name) : name_(std::move(name)), monitor_(random_id()), start_us_(now_us()) {}

std::string SqlStore::failure_text(const char* doing, const Failure& f) const {
    return doing + name_ + ": " + f.why;
}

bool SqlStore::entry(const Sweep& s, Entry& e, std::string* error) const {
    std::string why;
    e.readings = encode(s.periodogram.levels, &why);
    if (!why.empty()) {
        *error = kStoring + name_ + ": " + why;
        return false;
    }
    e.sweep = s;
    e.seen_us = now_us();
    return true;
}

SqlStore::Outcome SqlStore::store(const Entry& e, Failure* f) {
    const Sweep& s = e.sweep;
    const Periodogram& p = s.periodogram;
    using V = Value;
    const V node{V::text, 0, s.node}, stamp{V::text, 0, p.timestamp}, fmin{V::integer, p.fmin, {}},
        fmax{V::integer, p.fmax, {}}, step{V::integer, p.step(), {}}, readings{V::bytes, 0, e.readings},
        monitor{V::integer, monitor_, {}};
    int64_t id = -1;
    auto take_id = [&](const Row& r) { id = r.integer(0); return true; };
    Outcome o = exec(begin_writing(), f);
    if (o != Outcome::done) return o;
    // A document that another monitor stored is only sighted: the oldest
    // stored sweep of its kind that this monitor has not sighted yet.
    o = lock(node_key(s.node), f);
    if (o == Outcome::done)
        o = run(kFindSeen,
                {{V::integer, std::max(e.seen_us - kSameDocumentUs, start_us_), {}},
                 {V::integer, e.seen_us + kSameDocumentUs, {}}, node, stamp, fmin, fmax, step, readings, monitor},
                take_id, f);
    if (o == Outcome::done && id < 0)
        o = run(kInsert, {node, {V::integer, s.received, {}}, stamp, fmin, fmax, step, readings}, take_id, f);
    if (o == Outcome::done) o = run(kSight, {{V::integer, id, {}}, monitor, {V::integer, e.seen_us, {}}}, nullptr, f);
    if (o == Outcome::done) o = run(kForget, {{V::integer, e.seen_us - kSightingsKeptUs, {}}}, nullptr, f);
    if (o == Outcome::done) o = exec("COMMIT", f);
    if (o != Outcome::done) {
        Failure ignored;
        exec("ROLLBACK", &ignored);
    }
    return o;
}

bool SqlStore::add(const Sweep& s, std::string* error) {
    Entry e;
    Failure f;
    if (!entry(s, e, error)) return false;
    if (store(e, &f) == Outcome::done) return true;
    *error = failure_text(kStoring, f);
    return false;
}

// Checks the version, or lays out a new store, in one transaction; a
// reader keeps its transaction, so all it reads is one moment's store.
bool SqlStore::layout(Access access, std::string* error) {
    bool write = access == Access::write;
    Failure f;
    Outcome o = exec(write ? begin_writing() : begin_reading(), &f);
    if (o == Outcome::done && write) o = lock(kLayoutLock, &f);
    int v = 0;
    bool fresh = false;
    if (o != Outcome::done || !version(v, fresh, &f)) {
        *error = failure_text(f.outcome == Outcome::busy ? kWriting : kReading, f);
        return false;
    }
    if (!fresh && v != kVersion && v != 1) {
        *error = "store " + name_ + " has version " + std::to_string(v) + ", " + (v < kVersion ? "older" : "newer") +
                 " than the version " + std::to_string(kVersion) + " this skarvelctl reads and writes";
        return false;
    }
    if (fresh && !write) {
        *error = "store " + name_ + " holds no sweeps yet";
        return false;
    }
    if (!write) return true;
    std::string change = fresh ? new_layout() : v == 1 ? kSightings + set_version(kVersion) : "";
    if ((!change.empty() && exec(change, &f) != Outcome::done) || exec("COMMIT", &f) != Outcome::done) {
        *error = failure_text(kSettingUp, f);
        return false;
    }
    return true;
}

// The columns of the selected sweeps, then `rest` (grouping, order); the
// selection is bound, never written into the text.
SqlStore::Outcome SqlStore::select(const char* columns, const char* rest, const Selection& which,
                                   const std::function<bool(const Row&)>& row, Failure* f) {
    std::string sql = std::string("SELECT ") + columns + kSelected + rest;
    return run(sql, {{Value::integer, which.since, {}}, {Value::integer, which.until, {}}, {Value::text, 0, which.node}},
               row, f);
}

bool SqlStore::series(const Selection& which, std::vector<Series>& out, std::string* error) {
    Failure f;
    auto one = [&](const Row& r) {
        out.push_back({std::string(r.chars(0)), r.integer(1), r.integer(2), r.integer(3), r.integer(4)});
        return true;
    };
    if (select("node, fmin, fmax, length(readings) / 2, count(*)",
               " GROUP BY node, fmin, fmax, length(readings) ORDER BY min(id)", which, one, &f) == Outcome::done)
        return true;
    *error = failure_text(kReading, f);
    return false;
}

bool SqlStore::each(const Selection& which, const std::function<bool(const Sweep&)>& use, std::string* error) {
    Failure f;
    bool used = true;
    auto one = [&](const Row& r) {
        Sweep s;
        s.node = r.chars(0);
        s.received = r.integer(1);
        Periodogram& p = s.periodogram;
        p.timestamp = r.chars(2);
        p.mac_address = s.node;
        p.fmin = r.integer(3);
        p.fmax = r.integer(4);
        std::string_view bytes = r.chars(5);
        if (bytes.empty() || bytes.size() % 2) {
            *error = "store " + name_ + " holds a damaged sweep: " + std::to_string(bytes.size()) + " bytes of readings";
            return used = false;
        }
        p.levels = decode(bytes);
        return used = use(s);
    };
    Outcome o = select("node, received, node_stamp, fmin, fmax, readings", " ORDER BY received, id", which, one, &f);
    if (!used) return false;
    if (o == Outcome::done) return true;
    *error = failure_text(kReading, f);
    return false;
}

}  // namespace skarvelctl
