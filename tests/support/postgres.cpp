/*
 * Creates a private database cluster, runs a server on it and hands out databases and connection
 * strings. The constructor checks the binaries, gives the directory to the user the server will
 * run as, runs initdb, picks a port and calls start(); a step that fails leaves its reason in
 * `missing_` and ends there. After that stop() and start() can alternate on the same data and
 * port, with `process_` telling whether a server runs.
 */
#include "tests/support/postgres.h"

#include <libpq-fe.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/broker.h"
#include "tests/support/poll.h"

namespace e2e {

namespace {

const std::string kBin = "/usr/lib/postgresql/15/bin/";
const char* const kOwner = "skarvel";
constexpr uid_t kNobody = 65534;

}  // namespace

// For root, the command is put behind setpriv with user and group 65534 and a "--", so that its
// own options are not taken for setpriv's.
std::vector<std::string> Postgres::as_owner(std::vector<std::string> argv) const {
    if (geteuid() != 0) return argv;
    std::vector<std::string> run{"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody),
                                 "--regid=" + std::to_string(kNobody), "--clear-groups", "--"};
    run.insert(run.end(), argv.begin(), argv.end());
    return run;
}

Postgres::Postgres(PostgresOptions options) : options_(options) {
    data_ = dir_ / "data";
    socket_ = dir_.path();
    if (access((kBin + "initdb").c_str(), X_OK) != 0 || access((kBin + "postgres").c_str(), X_OK) != 0) {
        missing_ = "no PostgreSQL server in " + kBin + " (Debian's postgresql-15)";
        return;
    }
    // mkdtemp opens the directory to its owner alone, so nobody must own it before initdb can
    // write there.
    if (geteuid() == 0 && chown(dir_.path().c_str(), kNobody, kNobody) != 0) {
        missing_ = "cannot hand " + dir_.path() + " to nobody";
        return;
    }
    ProgramResult made = Process(as_owner({kBin + "initdb", "-D", data_, "-U", kOwner, "--auth=trust", "-E", "UTF8",
                                           "--locale=C", "--no-sync"}),
                                 {"LC_ALL=C"})
                             .finish(120);
    if (made.status != 0) {
        missing_ = "initdb failed: " + made.err;
        return;
    }
    port_ = free_port();
    start();
    if (!process_) missing_ = "the server did not start: " + failure_;
}

Postgres::~Postgres() { stop(); }

void Postgres::start() {
    // Port 0 means the constructor gave up before the cluster was ready, so there is nothing to
    // start.
    if (process_ || port_ == 0) return;
    std::vector<std::string> argv{kBin + "postgres", "-D", data_, "-p", std::to_string(port_), "-k", socket_,
                                  "-c", "listen_addresses=127.0.0.1", "-c", "logging_collector=off"};
    if (!options_.durable)
        for (const char* s : {"fsync=off", "synchronous_commit=off", "full_page_writes=off"})
            argv.insert(argv.end(), {"-c", s});
    process_ = std::make_unique<Process>(as_owner(argv), std::vector<std::string>{"LC_ALL=C"});
    // The ping goes through the socket and succeeds only once the server accepts connections, not
    // as soon as it runs.
    const std::string ping = "host=" + socket_ + " port=" + std::to_string(port_) + " dbname=postgres user=" + kOwner;
    if (!poll_until([&] { return PQping(ping.c_str()) == PQPING_OK; }, 60)) {
        process_->kill();
        // Taken before the reset, which destroys the captured output with the process.
        failure_ = process_->err().text();
        process_.reset();
    }
}

void Postgres::stop() {
    if (!process_) return;
    // SIGINT: the fast shutdown, which ends every session at once.
    process_->signal(SIGINT);
    if (process_->wait(30) < 0) process_->kill();
    process_.reset();
}

std::string Postgres::uri(const std::string& db) const {
    return "postgresql://" + std::string(kOwner) + "@127.0.0.1:" + std::to_string(port_) + "/" + db;
}

std::string Postgres::socket_uri(const std::string& db) const {
    return "postgresql://" + std::string(kOwner) + "@/" + db + "?host=" + socket_ + "&port=" + std::to_string(port_);
}

std::string Postgres::create_database() {
    std::string name = "store" + std::to_string(++databases_);
    sql("postgres", "CREATE DATABASE " + name);
    return name;
}

std::string Postgres::sql(const std::string& db, const std::string& statements) const {
    const std::string info = "host=" + socket_ + " port=" + std::to_string(port_) + " dbname=" + db + " user=" + kOwner;
    PGconn* c = PQconnectdb(info.c_str());
    std::string out;
    // A failed connection needs no check of its own: PQexec then gives null, whose status is a
    // fatal error, and the text becomes "ERROR: ...". Of several statements, the last one's result
    // is kept.
    PGresult* r = PQexec(c, statements.c_str());
    ExecStatusType status = PQresultStatus(r);
    if (status == PGRES_TUPLES_OK && PQntuples(r) > 0) out = PQgetvalue(r, 0, 0);
    else if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) out = "ERROR: " + std::string(PQerrorMessage(c));
    PQclear(r);
    PQfinish(c);
    return out;
}

Postgres& shared_postgres() {
    static Postgres server;
    return server;
}

}  // namespace e2e
