// The store of periodograms that monitor --db fills and export reads: an
// SQLite file, or a PostgreSQL database named by a connection URI. Its
// layout is described in the README; the store's version (SQLite's
// user_version, PostgreSQL's skarvel_meta) is checked, so a store of a newer
// version is refused rather than misread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document.h"

namespace skarvelctl {

class Store {
public:
    // Version 2 adds the sightings that keep a periodogram seen by several
    // monitors from being stored more than once; a version 1 store is taken
    // up to it when opened for writing.
    static constexpr int kVersion = 2;
    // How long to wait for another program's lock before giving up.
    static constexpr int kBusyMs = 2000;

    enum class Access { write, read };
    // For writing, a missing or empty SQLite file, or a database without
    // the layout, becomes a new store.
    static std::unique_ptr<Store> open(const std::string& db, Access access, std::string* error);
    virtual ~Store() = default;

    // One transaction: the sweep is stored whole or not at all. A sweep
    // another monitor has already stored (the same document, seen by both)
    // is not stored again. A database server's store may keep the sweep
    // waiting while it reconnects; flush() waits for them.
    virtual bool add(const Sweep& s, std::string* error) = 0;
    // Every sweep added is stored, or the error says how many were not.
    virtual bool flush(std::string* /*error*/) { return true; }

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
    virtual bool series(const Selection& which, std::vector<Series>& out, std::string* error) = 0;
    // Calls `use` for each selected sweep in the order they arrived.
    virtual bool each(const Selection& which, const std::function<bool(const Sweep&)>& use, std::string* error) = 0;

protected:
    Store() = default;
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;
};

// The store as messages name it: a connection URI without its password.
std::string store_name(const std::string& db);

}  // namespace skarvelctl
