// A real PostgreSQL server for tests and benchmarks: its own cluster
// (initdb) in a private directory, listening on a free loopback port and on
// a socket in that directory. As root it runs as the unprivileged user
// nobody, since the server refuses to run as root.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tests/support/process.h"

namespace e2e {

struct PostgresOptions {
    // Durable commits, as a production server makes them; tests go faster
    // without.
    bool durable = false;
};

class Postgres {
public:
    explicit Postgres(PostgresOptions options = {});
    ~Postgres();
    Postgres(const Postgres&) = delete;
    Postgres& operator=(const Postgres&) = delete;

    // Why there is no server (the binaries missing, initdb failing); empty
    // when it runs.
    const std::string& missing() const { return missing_; }
    uint16_t port() const { return port_; }
    const std::string& socket_dir() const { return socket_; }
    // A connection URI of skarvelctl's --db form to database `db`: over TCP,
    // or through the socket folder.
    std::string uri(const std::string& db) const;
    std::string socket_uri(const std::string& db) const;
    // A new empty database; its name.
    std::string create_database();
    // Runs SQL on `db` as the cluster's owner; the first column of the
    // first row, or "ERROR: ..." when it fails.
    std::string sql(const std::string& db, const std::string& statements) const;
    // Stops the server (fast shutdown: its clients see the connection end);
    // start() brings it back on the same port.
    void stop();
    void start();
    bool running() const { return process_ != nullptr; }

private:
    PostgresOptions options_;
    TempDir dir_;
    std::string data_, socket_, missing_, failure_;
    uint16_t port_ = 0;
    int databases_ = 0;
    std::unique_ptr<Process> process_;
    // argv run as the user the server runs as.
    std::vector<std::string> as_owner(std::vector<std::string> argv) const;
};

// One server for every test of the program that asks for it, stopped and
// removed when the program ends.
Postgres& shared_postgres();

}  // namespace e2e
