#include "store.h"

#include <sqlite3.h>

#include <cmath>
#include <cstring>

namespace skarvelctl {

namespace {

// Every level the node writes has one decimal: tenths of dBm in 16 bits,
// little-endian, with the lowest value for a zero reading (-inf).
constexpr int16_t kZeroReading = INT16_MIN;

const std::string kLayout =
    "CREATE TABLE sweep (\n"
    "    id INTEGER PRIMARY KEY,\n"
    "    node TEXT NOT NULL,\n"
    "    received INTEGER NOT NULL,\n"
    "    node_stamp TEXT NOT NULL,\n"
    "    fmin INTEGER NOT NULL,\n"
    "    fmax INTEGER NOT NULL,\n"
    "    step INTEGER NOT NULL,\n"
    "    readings BLOB NOT NULL\n"
    ");\n"
    "CREATE INDEX sweep_received ON sweep (received);\n"
    "PRAGMA user_version = " + std::to_string(Store::kVersion) + ";\n";

const char* const kInsert =
    "INSERT INTO sweep (node, received, node_stamp, fmin, fmax, step, readings) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// What failed, before the store's path.
const char* const kReading = "cannot read store ";
const char* const kWriting = "cannot write to store ";
const char* const kSettingUp = "cannot set up store ";
const char* const kStoring = "cannot store the sweep in ";

const char* const kSelected = " FROM sweep WHERE received >= ?1 AND received < ?2 AND (?3 = '' OR node = ?3)";

bool encode(const std::vector<double>& levels, std::string& out, std::string* error) {
    out.reserve(levels.size() * 2);
    for (double v : levels) {
        double tenths = std::round(v * 10);
        if (std::isfinite(v) && (tenths <= kZeroReading || tenths > INT16_MAX)) {
            *error = "a level of " + number_text(v) + " dBm is beyond what the store holds";
            return false;
        }
        auto t = uint16_t(std::isfinite(v) ? int16_t(tenths) : kZeroReading);
        out += char(t & 0xff);
        out += char(t >> 8);
    }
    return true;
}

// `size` is even.
std::vector<double> decode(const unsigned char* bytes, size_t size) {
    std::vector<double> levels;
    levels.reserve(size / 2);
    for (size_t i = 0; i < size; i += 2) {
        auto t = int16_t(uint16_t(bytes[i] | bytes[i + 1] << 8));
        levels.push_back(t == kZeroReading ? -INFINITY : t / 10.0);
    }
    return levels;
}

struct Statement {
    sqlite3_stmt* s = nullptr;
    ~Statement() { sqlite3_finalize(s); }
};

std::string text_column(sqlite3_stmt* s, int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? reinterpret_cast<const char*>(t) : "";
}

}  // namespace

std::unique_ptr<Store> Store::open(const std::string& path, Access access, std::string* error) {
    int flags = SQLITE_OPEN_READWRITE | (access == Access::write ? SQLITE_OPEN_CREATE : 0);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        int e = db ? sqlite3_system_errno(db) : 0;
        *error = "cannot open store " + path + ": " + (e ? std::strerror(e) : sqlite3_errstr(rc));
        sqlite3_close(db);
        return nullptr;
    }
    std::unique_ptr<Store> s(new Store(db, path));
    sqlite3_busy_timeout(db, kBusyMs);
    // Only a new store takes it: a sweep of 1024 readings is a 2 kB row,
    // of which a 4 kB page holds one and a 16 kB page seven.
    if (access == Access::write) sqlite3_exec(db, "PRAGMA page_size = 16384", nullptr, nullptr, nullptr);
    if (!s->layout(access, error)) return nullptr;
    if (access == Access::read) return s;
    // A committed sweep survives the program's end however it ends; only a
    // power cut may take the last few.
    if (!s->check(sqlite3_exec(db, "PRAGMA synchronous = NORMAL", nullptr, nullptr, nullptr), kSettingUp, error) ||
        !s->prepare(kInsert, &s->insert_, error))
        return nullptr;
    return s;
}

Store::~Store() {
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
}

bool Store::check(int rc, const char* doing, std::string* error) {
    if (rc == SQLITE_OK || rc == SQLITE_ROW || rc == SQLITE_DONE) return true;
    int primary = rc & 0xff;
    *error = doing + path_ + ": ";
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED)
        *error += "it is locked by another program (waited " + std::to_string(kBusyMs / 1000) + " s)";
    else
        *error += sqlite3_errmsg(db_);
    return false;
}

bool Store::prepare(const char* sql, sqlite3_stmt** statement, std::string* error) {
    return check(sqlite3_prepare_v2(db_, sql, -1, statement, nullptr), kReading, error);
}

bool Store::number(const char* sql, int& out, std::string* error) {
    Statement q;
    if (!prepare(sql, &q.s, error) || !check(sqlite3_step(q.s), kReading, error)) return false;
    out = sqlite3_column_int(q.s, 0);
    return true;
}

// Checks the version, or lays out a new store, in one transaction; a
// reader keeps its transaction, so all it reads is one moment's store.
bool Store::layout(Access access, std::string* error) {
    bool write = access == Access::write;
    int rc = sqlite3_exec(db_, write ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr);
    if (!check(rc, (rc & 0xff) == SQLITE_BUSY ? kWriting : kReading, error)) return false;
    int v = 0, tables = 0;
    if (!number("PRAGMA user_version", v, error) || !number("SELECT count(*) FROM sqlite_master", tables, error))
        return false;
    bool fresh = v == 0 && tables == 0;
    if (!fresh && v != kVersion) {
        *error = "store " + path_ + " has version " + std::to_string(v) + ", " + (v < kVersion ? "older" : "newer") +
                 " than the version " + std::to_string(kVersion) + " this skarvelctl reads and writes";
        return false;
    }
    if (fresh && !write) {
        *error = "store " + path_ + " holds no sweeps yet";
        return false;
    }
    if (!write) return true;
    if ((fresh && !check(sqlite3_exec(db_, kLayout.c_str(), nullptr, nullptr, nullptr), kSettingUp, error)) ||
        !check(sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr), kSettingUp, error))
        return false;
    // The write-ahead log lets export read while a monitor writes.
    return !fresh || check(sqlite3_exec(db_, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr), kSettingUp, error);
}

bool Store::add(const Sweep& s, std::string* error) {
    const Periodogram& p = s.periodogram;
    std::string readings, why;
    if (!encode(p.levels, readings, &why)) {
        *error = kStoring + path_ + ": " + why;
        return false;
    }
    sqlite3_bind_text(insert_, 1, s.node.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert_, 2, s.received);
    sqlite3_bind_text(insert_, 3, p.timestamp.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(insert_, 4, p.fmin);
    sqlite3_bind_int64(insert_, 5, p.fmax);
    sqlite3_bind_int64(insert_, 6, p.step());
    sqlite3_bind_blob(insert_, 7, readings.data(), int(readings.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(insert_);
    sqlite3_reset(insert_);
    return check(rc, kStoring, error);
}

// The columns of the selected sweeps, then `rest` (grouping, order); the
// selection is bound, never written into the text.
bool Store::select(const char* columns, const char* rest, const Selection& which, sqlite3_stmt** q,
                   std::string* error) {
    std::string sql = std::string("SELECT ") + columns + kSelected + rest;
    if (!prepare(sql.c_str(), q, error)) return false;
    sqlite3_bind_int64(*q, 1, which.since);
    sqlite3_bind_int64(*q, 2, which.until);
    sqlite3_bind_text(*q, 3, which.node.c_str(), -1, SQLITE_TRANSIENT);
    return true;
}

bool Store::series(const Selection& which, std::vector<Series>& out, std::string* error) {
    Statement q;
    if (!select("node, fmin, fmax, length(readings) / 2, count(*)",
                " GROUP BY node, fmin, fmax, length(readings) ORDER BY min(id)", which, &q.s, error))
        return false;
    int rc;
    while ((rc = sqlite3_step(q.s)) == SQLITE_ROW)
        out.push_back({text_column(q.s, 0), sqlite3_column_int64(q.s, 1), sqlite3_column_int64(q.s, 2),
                       sqlite3_column_int64(q.s, 3), sqlite3_column_int64(q.s, 4)});
    return check(rc, kReading, error);
}

bool Store::each(const Selection& which, const std::function<bool(const Sweep&)>& use, std::string* error) {
    Statement q;
    if (!select("node, received, node_stamp, fmin, fmax, readings", " ORDER BY received, id", which, &q.s, error))
        return false;
    int rc;
    while ((rc = sqlite3_step(q.s)) == SQLITE_ROW) {
        Sweep s;
        s.node = text_column(q.s, 0);
        s.received = sqlite3_column_int64(q.s, 1);
        Periodogram& p = s.periodogram;
        p.timestamp = text_column(q.s, 2);
        p.mac_address = s.node;
        p.fmin = sqlite3_column_int64(q.s, 3);
        p.fmax = sqlite3_column_int64(q.s, 4);
        auto bytes = size_t(sqlite3_column_bytes(q.s, 5));
        if (bytes == 0 || bytes % 2) {
            *error = "store " + path_ + " holds a damaged sweep: " + std::to_string(bytes) + " bytes of readings";
            return false;
        }
        p.levels = decode(static_cast<const unsigned char*>(sqlite3_column_blob(q.s, 5)), bytes);
        if (!use(s)) return false;
    }
    return check(rc, kReading, error);
}

}  // namespace skarvelctl
