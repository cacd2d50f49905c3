// The SQLite store of periodograms that monitor --db fills and export reads.
// Its layout is described in the README; PRAGMA user_version holds its
// version, so a store of another version is refused rather than misread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document.h"

struct sqlite3;
struct sqlite3_stmt;

namespace skarvelctl {

class Store {
public:
    static constexpr int kVersion = 1;
    // How long to wait for another program's lock before giving up.
    static constexpr int kBusyMs = 2000;

    enum class Access { write, read };
    // For writing, a missing or empty file becomes a new store.
    static std::unique_ptr<Store> open(const std::string& path, Access access, std::string* error);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // One transaction: the sweep is stored whole or not at all.
    bool add(const Sweep& s, std::string* error);

    // Sweeps that arrived since <= received < until, of one node or (empty)
    // of every node.
    struct Selection {
        int64_t since = INT64_MIN, until = INT64_MAX;
        std::string node;
    };
    // One node's sweeps of one job in the selection.
    struct Series {
        std::string node;
        int64_t fmin = 0, fmax = 0;
        int64_t readings = 0, sweeps = 0;
    };
    bool series(const Selection& which, std::vector<Series>& out, std::string* error);
    // Calls `use` for each selected sweep in the order they arrived.
    bool each(const Selection& which, const std::function<bool(const Sweep&)>& use, std::string* error);

private:
    Store(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    // `doing` goes before the path in the error's text.
    bool check(int rc, const char* doing, std::string* error);
    bool prepare(const char* sql, sqlite3_stmt** statement, std::string* error);
    bool layout(Access access, std::string* error);
    // The first column of the first row of a query without parameters.
    bool number(const char* sql, int& out, std::string* error);
    bool select(const char* columns, const char* rest, const Selection& which, sqlite3_stmt** q, std::string* error);

    sqlite3* db_;
    std::string path_;
    sqlite3_stmt* insert_ = nullptr;
};

}  // namespace skarvelctl
