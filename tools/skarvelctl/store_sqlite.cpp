// The store as an SQLite file.
#include <sqlite3.h>

#include <cstring>
#include <map>

#include "store_sql.h"

namespace skarvelctl {

namespace {

const char* const kSweeps =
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
    "CREATE INDEX sweep_received ON sweep (received);\n";

// A file name as an SQLite URI, so that no character of it reads as a
// parameter.
std::string uri_of(const std::string& path, const char* parameters) {
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (c == '?' || c == '#' || c == '%' || c < 0x20 || c >= 0x7f) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            uri += hex;
        } else {
            uri += char(c);
        }
    }
    return uri + "?" + parameters;
}

class SqliteStore : public SqlStore {
public:
    SqliteStore(sqlite3* db, const std::string& path) : SqlStore(path), db_(db) {}
    ~SqliteStore() override {
        for (auto& [sql, s] : statements_) sqlite3_finalize(s);
        sqlite3_close(db_);
    }

    static std::unique_ptr<SqliteStore> open(const std::string& path, Access access, bool immutable,
                                             std::string* error);

protected:
    Outcome run(const std::string& sql, const Values& values, const std::function<bool(const Row&)>& row,
                Failure* f) override;
    const char* begin_writing() const override { return "BEGIN IMMEDIATE"; }
    const char* begin_reading() const override { return "BEGIN"; }
    std::string new_layout() const override { return kSweeps + std::string(kSightings) + set_version(kVersion); }
    std::string set_version(int v) const override { return "PRAGMA user_version = " + std::to_string(v) + ";\n"; }
    bool version(int& v, bool& fresh, Failure* f) override;

private:
    struct Columns : Row {
        sqlite3_stmt* s;
        explicit Columns(sqlite3_stmt* statement) : s(statement) {}
        int64_t integer(int c) const override { return sqlite3_column_int64(s, c); }
        std::string_view chars(int c) const override {
            const void* b = sqlite3_column_blob(s, c);
            return b ? std::string_view(static_cast<const char*>(b), size_t(sqlite3_column_bytes(s, c))) : "";
        }
    };
    Outcome failed(int rc, Failure* f) const;
    Outcome script(const std::string& sql, Failure* f);
    sqlite3* db_;
    std::map<std::string, sqlite3_stmt*> statements_;
};

SqlStore::Outcome SqliteStore::failed(int rc, Failure* f) const {
    int primary = rc & 0xff;
    bool busy = primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
    f->outcome = busy ? Outcome::busy : Outcome::failed;
    f->why = busy ? "it is locked by another program (waited " + std::to_string(kBusyMs / 1000) + " s)"
                  : sqlite3_errmsg(db_);
    return f->outcome;
}

// Statements without values, as many as the text holds.
SqlStore::Outcome SqliteStore::script(const std::string& sql, Failure* f) {
    int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? Outcome::done : failed(rc, f);
}

SqlStore::Outcome SqliteStore::run(const std::string& sql, const Values& values,
                                   const std::function<bool(const Row&)>& row, Failure* f) {
    if (values.empty() && !row) return script(sql, f);
    sqlite3_stmt*& s = statements_[sql];
    if (!s) {
        int rc = sqlite3_prepare_v2(db_, sql.c_str(), -1, &s, nullptr);
        if (rc != SQLITE_OK) return failed(rc, f);
    }
    for (size_t i = 0; i < values.size(); ++i) {
        const Value& v = values[i];
        int at = int(i + 1);
        switch (v.kind) {
        case Value::integer: sqlite3_bind_int64(s, at, v.number); break;
        case Value::text: sqlite3_bind_text(s, at, v.chars.data(), int(v.chars.size()), SQLITE_TRANSIENT); break;
        case Value::bytes: sqlite3_bind_blob(s, at, v.chars.data(), int(v.chars.size()), SQLITE_TRANSIENT); break;
        }
    }
    int rc;
    Columns columns(s);
    while ((rc = sqlite3_step(s)) == SQLITE_ROW)
        if (row && !row(columns)) break;
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return rc == SQLITE_ROW || rc == SQLITE_DONE ? Outcome::done : failed(rc, f);
}

bool SqliteStore::version(int& v, bool& fresh, Failure* f) {
    int64_t tables = 0, got = 0;
    if (run("PRAGMA user_version", {}, [&](const Row& r) { got = r.integer(0); return true; }, f) != Outcome::done ||
        run("SELECT count(*) FROM sqlite_master", {}, [&](const Row& r) { tables = r.integer(0); return true; }, f) !=
            Outcome::done)
        return false;
    v = int(got);
    fresh = v == 0 && tables == 0;
    return true;
}

std::unique_ptr<SqliteStore> SqliteStore::open(const std::string& path, Access access, bool immutable,
                                               std::string* error) {
    bool write = access == Access::write;
    // A reader opens the file for writing where it may, only so that it
    // removes the write-ahead log's files it made when it is the last to
    // close; its statements are read-only. Where those files cannot be
    // made (read-only media) nothing can write the store either, and it is
    // read as it lies.
    int flags = SQLITE_OPEN_URI | SQLITE_OPEN_READWRITE | (write ? SQLITE_OPEN_CREATE : 0);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(uri_of(path, write ? "mode=rwc" : immutable ? "mode=ro&immutable=1" : "mode=rw").c_str(),
                             &db, immutable ? SQLITE_OPEN_URI | SQLITE_OPEN_READONLY : flags, nullptr);
    if (rc != SQLITE_OK) {
        int e = db ? sqlite3_system_errno(db) : 0;
        *error = "cannot open store " + path + ": " + (e ? std::strerror(e) : sqlite3_errstr(rc));
        sqlite3_close(db);
        return nullptr;
    }
    auto s = std::make_unique<SqliteStore>(db, path);
    sqlite3_busy_timeout(db, kBusyMs);
    Failure f;
    if (!write && s->script("PRAGMA query_only = 1", &f) != Outcome::done) {
        *error = s->failure_text(kReading, f);
        return nullptr;
    }
    if (!write && !immutable &&
        (sqlite3_exec(db, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr) & 0xff) == SQLITE_CANTOPEN)
        return open(path, access, true, error);
    // Only a new store takes it: a sweep of 1024 readings is a 2 kB row,
    // of which a 4 kB page holds one and a 16 kB page seven.
    if (write) s->script("PRAGMA page_size = 16384", &f);
    if (!s->layout(access, error)) return nullptr;
    if (!write) return s;
    // The write-ahead log lets export read while a monitor writes. A
    // committed sweep survives the program's end however it ends; only a
    // power cut may take the last few.
    if (s->script("PRAGMA journal_mode = WAL", &f) != Outcome::done ||
        s->script("PRAGMA synchronous = NORMAL", &f) != Outcome::done) {
        *error = s->failure_text(kSettingUp, f);
        return nullptr;
    }
    return s;
}

}  // namespace

std::unique_ptr<Store> open_sqlite(const std::string& path, Store::Access access, std::string* error) {
    return SqliteStore::open(path, access, false, error);
}

}  // namespace skarvelctl
