/*
 * Starts one child process per node, plus a broker when none is given, and supervises them from a
 * single thread. run() writes the settings, starts everything and enters serve(), which waits with
 * epoll on the nodes' console pipes and on a signalfd. Console bytes go through drain(), scan()
 * and seen(), which note what a node reports; due() then carries out the timed presses and
 * restarts. A child's death arrives as SIGCHLD and goes through reap() to ended(), which schedules
 * the restart. Every exit after prepare() passes through stop().
 */
#include "supervisor.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

namespace sweepfleet {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kFailed = "Connection to broker failed";
constexpr const char* kServing = "Connection Success";
constexpr const char* kPanel = "panel: ";
// Only the current line is kept, up to this many bytes: the lines looked
// for are short, a longer line is none of them.
constexpr size_t kLineCap = 160;
constexpr auto kMaxRevive = std::chrono::minutes(5);
// A node that ran this long before it died is restarted at once; one that
// dies sooner waits, doubling up to kMaxRestartWait.
constexpr auto kRanLong = std::chrono::seconds(10);
constexpr auto kFirstRestartWait = milliseconds(500);
constexpr auto kMaxRestartWait = std::chrono::seconds(30);
// How long the nodes and the broker have to end after SIGTERM.
constexpr auto kStopWait = std::chrono::seconds(10);
constexpr auto kBrokerStartWait = std::chrono::seconds(30);
// Panels the nodes have this long to report before the fleet is listed without them.
constexpr auto kPanelWait = std::chrono::seconds(20);
// epoll data of the signal descriptor; nodes are their index.
constexpr uint64_t kSignals = UINT64_MAX;

// What the supervisor keeps for one node, at the same index as its Node. start() leaves
// restart_wait and revive_wait alone, so they go on doubling across restarts.
struct Running {
    int out = -1;      // read end of the node's console pipe
    int console = -1;  // the console file
    std::string line;
    bool listed = false;
    bool given_up = false;  // exit 2: its settings or command line are bad
    Clock::time_point started;
    std::optional<Clock::time_point> restart_at, press_at;
    Clock::duration restart_wait{}, revive_wait{};
};

std::string errno_text() { return std::strerror(errno); }

bool write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Written beside and renamed over, so a reader sees a whole file.
bool replace_file(const std::string& path, const std::string& text) {
    const std::string part = path + ".part";
    int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = write_all(fd, text.data(), text.size());
    // close stands first in the && so that it runs even after a failed write; its own failure also
    // keeps the part file from replacing the old one.
    ok = close(fd) == 0 && ok;
    return ok && rename(part.c_str(), path.c_str()) == 0;
}

std::string status_text(int status) {
    if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

// Many nodes: a pipe and a console file each.
void raise_file_limit() {
    rlimit r;
    if (getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
        r.rlim_cur = r.rlim_max;
        setrlimit(RLIMIT_NOFILE, &r);
    }
}

class Fleet {
public:
    // run_ takes its size from nodes_, which is declared before it and so already filled. The
    // options are held by reference and must outlive the Fleet.
    Fleet(const Options& o, std::vector<Node> nodes) : o_(o), nodes_(std::move(nodes)), run_(nodes_.size()) {}

    int run() {
        if (!prepare()) return kExitFailed;
        if (o_.broker.empty() && !start_broker()) return stop(kExitFailed);
        std::fprintf(stderr, "sweepfleet: %zu nodes on broker %s, settings and consoles in %s\n", nodes_.size(),
                     broker_.c_str(), o_.dir.c_str());
        // At this stage one node that cannot be started ends the whole fleet; later, due() only
        // puts the attempt off.
        for (size_t i = 0; i < nodes_.size(); ++i)
            if (!open_console(i) || !start(i)) return stop(kExitFailed);
        // The wait for panels counts from here, after the last start. Without panels list_ready()
        // lists at once; with them it returns, as no console has been read yet.
        started_ = Clock::now();
        list_ready();
        return serve();
    }

private:
    bool prepare() {
        raise_file_limit();
        if (mkdir(o_.dir.c_str(), 0755) != 0 && errno != EEXIST) return fail("cannot make " + o_.dir + ": " + errno_text());
        for (const Node& n : nodes_)
            if (!replace_file(n.settings, settings_text(n))) return fail("cannot write " + n.settings + ": " + errno_text());
        // Blocked before any child exists, so a signal that comes during start-up stays pending
        // and is read from signals_ later; unblocked, SIGTERM would end this program without
        // stop().
        sigset_t set;
        sigemptyset(&set);
        for (int s : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        signal(SIGPIPE, SIG_IGN);
        signals_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
        epoll_ = epoll_create1(EPOLL_CLOEXEC);
        if (signals_ < 0 || epoll_ < 0) return fail("cannot wait for events: " + errno_text());
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = kSignals;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, signals_, &e);
        broker_ = o_.broker;
        return true;
    }

    bool fail(const std::string& why) {
        std::fprintf(stderr, "sweepfleet: %s\n", why.c_str());
        return false;
    }

    // Forks a child with the default signal mask, its stdin /dev/null and
    // stdout and stderr into `out`; it ends with this program.
    long spawn(const std::vector<std::string>& argv, int out) {
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = fork();
        if (pid != 0) return pid;
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A terminal's Ctrl-C reaches this program, which stops the fleet.
        setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        // Blocked signals and an ignored SIGPIPE both survive execv. With the mask left as it was,
        // the SIGTERM from stop() would stay pending in the child.
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execv(args[0], args.data());
        // Reached only when execv failed. stderr is the pipe by now, so a node's message lands in
        // its console file; status 127 is not kExitBadArguments, so ended() schedules another try.
        std::fprintf(stderr, "sweepfleet: cannot run %s: %s\n", args[0], std::strerror(errno));
        // Skips the stdio flush, which could print a second time what the parent had buffered at
        // the fork.
        _exit(127);
    }

    bool start_broker() {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return fail("cannot make a pipe: " + errno_text());
        const std::string dir = o_.dir + "/broker";
        mkdir(dir.c_str(), 0755);
        broker_pid_ = spawn({"/bin/sh", o_.broker_script, "--name", "sweepfleet", dir}, p[1]);
        close(p[1]);
        // broker.sh prints the address once mosquitto listens, nothing else
        // on stdout; its complaints go to the same pipe.
        std::string said;
        const auto deadline = Clock::now() + kBrokerStartWait;
        char buf[512];
        while (said.find('\n') == std::string::npos && Clock::now() < deadline) {
            pollfd pf{p[0], POLLIN, 0};
            if (poll(&pf, 1, 1000) <= 0) continue;
            ssize_t r = read(p[0], buf, sizeof buf);
            if (r <= 0) break;
            said.append(buf, size_t(r));
        }
        close(p[0]);
        // Both tests are needed: a whole line may be a complaint, and the right prefix without its
        // line end may be a port cut short.
        if (said.rfind("127.0.0.1:", 0) != 0 || said.find('\n') == std::string::npos)
            return fail("could not start a broker: " + said);
        broker_ = said.substr(0, said.find('\n'));
        return true;
    }

    bool open_console(size_t i) {
        Running& r = run_[i];
        // Truncated once per run of the fleet. Restarts go on writing to the same descriptor, so
        // the file holds every life of the node.
        r.console = open(nodes_[i].console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        return r.console >= 0 || fail("cannot write " + nodes_[i].console + ": " + errno_text());
    }

    bool start(size_t i) {
        Node& n = nodes_[i];
        Running& r = run_[i];
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) return fail("cannot make a pipe: " + errno_text());
        std::vector<std::string> argv{o_.node, "--settings", n.settings, "--broker", broker_};
        if (!o_.time_scale.empty()) argv.insert(argv.end(), {"--time-scale", o_.time_scale});
        if (o_.panels) argv.insert(argv.end(), {"--panel", "0"});
        n.pid = spawn(argv, p[1]);
        // The parent's copy of the write end must go, or the node's death brings no end of file.
        // O_CLOEXEC keeps both ends out of nodes forked later.
        close(p[1]);
        if (n.pid < 0) {
            close(p[0]);
            n.pid = 0;
            return fail("cannot start a node: " + errno_text());
        }
        // drain() reads until the pipe is empty and must then get EAGAIN instead of holding up the
        // whole fleet. Only the read end is changed; the node's writes still block.
        fcntl(p[0], F_SETFL, O_NONBLOCK);
        r.out = p[0];
        r.line.clear();
        n.panel.clear();
        r.listed = false;
        r.started = Clock::now();
        r.press_at.reset();
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.u64 = i;
        epoll_ctl(epoll_, EPOLL_CTL_ADD, r.out, &e);
        // A node started anew is listed again; with a panel, once it says where.
        if (listed_ && !o_.panels) relist(n);
        return true;
    }

    // fleet.json first: whoever reads a line finds the file up to date.
    void relist(const Node& n) {
        write_fleet();
        std::printf("%s\n", node_line(n).c_str());
        std::fflush(stdout);
    }

    int serve() {
        std::vector<epoll_event> events(256);
        while (true) {
            int n = epoll_wait(epoll_, events.data(), int(events.size()), wait_ms());
            // EINTR leaves n at -1, so the loop over the events is skipped and due() still runs.
            if (n < 0 && errno != EINTR) {
                fail("cannot wait for events: " + errno_text());
                return stop(kExitFailed);
            }
            for (int k = 0; k < n; ++k) {
                if (events[size_t(k)].data.u64 == kSignals) {
                    if (int status = signals(); status >= 0) return status;
                } else {
                    drain(size_t(events[size_t(k)].data.u64));
                }
            }
            // Restarts happen after the whole batch, so a pipe closed during the batch is not
            // replaced by a new one while events for it remain; drain() on a closed pipe does
            // nothing.
            due();
        }
    }

    // Until the earliest revive, restart or listing; -1 for none.
    int wait_ms() const {
        std::optional<Clock::time_point> next;
        auto consider = [&](const std::optional<Clock::time_point>& t) {
            if (t && (!next || *t < *next)) next = t;
        };
        for (const Running& r : run_) {
            consider(r.press_at);
            consider(r.restart_at);
        }
        if (!listed_) consider(started_ + kPanelWait);
        if (!next) return -1;
        // The cast rounds down, so 1 is added: 1.7 ms left gives 2, and 0.4 ms gives 1 where 0
        // would spin. An overdue time is clamped to 0. Waking early, as after the one-minute
        // limit, does no harm because due() compares the times again.
        auto ms = std::chrono::duration_cast<milliseconds>(*next - Clock::now()).count() + 1;
        return int(std::clamp<long long>(ms, 0, 60000));
    }

    void due() {
        const auto now = Clock::now();
        for (size_t i = 0; i < run_.size(); ++i) {
            Running& r = run_[i];
            if (r.press_at && *r.press_at <= now) {
                r.press_at.reset();
                // The pid is tested because kill with pid 0 would signal this program's own
                // process group.
                if (nodes_[i].pid) kill(pid_t(nodes_[i].pid), SIGUSR2);
            }
            if (r.restart_at && *r.restart_at <= now) {
                r.restart_at.reset();
                // No child exists after a failed start, so no SIGCHLD would bring the node back;
                // the next try has to be set here.
                if (!start(i)) r.restart_at = now + kMaxRestartWait;
            }
        }
        if (!listed_ && now >= started_ + kPanelWait) list(true);
    }

    // The status to exit with once the fleet is stopped, or -1 to go on.
    int signals() {
        signalfd_siginfo si;
        int status = -1;
        // The descriptor does not block: the loop ends when no signal is left, or once stop() has
        // given a status.
        while (status < 0 && read(signals_, &si, sizeof si) == sizeof si) {
            if (si.ssi_signo == SIGCHLD) {
                if (!reap()) status = stop(kExitFailed);
                else if (std::all_of(run_.begin(), run_.end(), [](const Running& r) { return r.given_up; })) {
                    fail("every node refused its start");
                    status = stop(kExitFailed);
                }
            } else {
                status = stop(kExitStopped);
            }
        }
        return status;
    }

    // False when the fleet's own broker ended.
    bool reap() {
        int status;
        pid_t pid;
        bool broker_alive = true;
        // Deaths close together may arrive as one SIGCHLD, so every child that has ended is
        // collected here, not just one.
        while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
            if (pid == broker_pid_) {
                broker_pid_ = 0;
                broker_alive = fail("the fleet's broker ended (" + status_text(status) + ")");
                continue;
            }
            for (size_t i = 0; i < nodes_.size(); ++i)
                if (nodes_[i].pid == pid) ended(i, status);
        }
        return broker_alive;
    }

    void ended(size_t i, int status) {
        Node& n = nodes_[i];
        Running& r = run_[i];
        // The node's last output may still sit in the pipe, so it is read before the pipe is
        // closed. The panel is cleared after that, since drain() may still set it.
        drain(i);
        close_out(r);
        const long pid = n.pid;
        n.pid = 0;
        n.panel.clear();
        r.press_at.reset();
        // Without this, the nodes that stop() ends would be scheduled for a restart.
        if (stopping_) return;
        if (WIFEXITED(status) && WEXITSTATUS(status) == kExitBadArguments) {
            // Its settings or command line stay bad: starting it again would fail again.
            r.given_up = true;
            fail("node " + n.mac_text + " (pid " + std::to_string(pid) + ") refused its start (exit status 2; see " +
                 n.console + "); not restarted");
        } else {
            // A zero restart_wait stands for a fresh node and for one that ran long. A node that
            // dies after 12 s restarts at once; if it then dies after 3 s it waits 0.5 s, next
            // time 1 s, then 2 s, and at last 30 s each time.
            const bool ran_long = Clock::now() - r.started >= kRanLong;
            r.restart_wait = ran_long ? Clock::duration::zero()
                                      : std::min<Clock::duration>(kMaxRestartWait,
                                                                  r.restart_wait == Clock::duration::zero()
                                                                      ? kFirstRestartWait
                                                                      : 2 * r.restart_wait);
            r.restart_at = Clock::now() + r.restart_wait;
            fail("node " + n.mac_text + " (pid " + std::to_string(pid) + ") ended by itself (" + status_text(status) +
                 "); restarting");
        }
        if (listed_) write_fleet();
    }

    void close_out(Running& r) {
        // One pipe may be closed twice, by drain() at its end and again by ended(); the -1 makes
        // the second call do nothing.
        if (r.out < 0) return;
        epoll_ctl(epoll_, EPOLL_CTL_DEL, r.out, nullptr);
        close(r.out);
        r.out = -1;
    }

    void drain(size_t i) {
        Running& r = run_[i];
        char buf[65536];
        while (r.out >= 0) {
            ssize_t got = read(r.out, buf, sizeof buf);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                if (got == 0) close_out(r);
                return;
            }
            if (!write_all(r.console, buf, size_t(got)) && !console_full_) {
                console_full_ = true;
                fail("cannot write " + nodes_[i].console + ": " + errno_text() + "; consoles are lost from here");
            }
            scan(i, buf, size_t(got));
        }
    }

    void scan(size_t i, const char* p, size_t n) {
        Running& r = run_[i];
        // A line may be split over several reads, so its unfinished part stays in r.line until the
        // newline comes. Of a longer line, seen() gets the first kLineCap bytes.
        for (size_t k = 0; k < n; ++k) {
            if (p[k] != '\n') {
                if (r.line.size() < kLineCap) r.line += p[k];
                continue;
            }
            seen(i, r.line);
            r.line.clear();
        }
    }

    void seen(size_t i, const std::string& line) {
        Running& r = run_[i];
        Node& n = nodes_[i];
        // While a press is pending, further failures neither move it nor double the wait. With a
        // revive of 5 s the waits are 5, 10, 20, 40, 80, 160 and then 300 s, and start from 5
        // again after a kServing line.
        if (line.find(kFailed) != std::string::npos && o_.revive > 0 && !r.press_at) {
            const auto first = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o_.revive));
            r.revive_wait = r.revive_wait == Clock::duration::zero()
                                ? first
                                : std::min<Clock::duration>(kMaxRevive, 2 * r.revive_wait);
            r.press_at = Clock::now() + r.revive_wait;
        } else if (line.find(kServing) != std::string::npos) {
            r.revive_wait = Clock::duration::zero();
        } else if (line.rfind(kPanel, 0) == 0 && n.panel.empty()) {
            // The first such line of a node's life counts; start() clears the text for the next
            // one. After the listing, a panel prints its node's line again.
            n.panel = line.substr(std::strlen(kPanel));
            if (listed_) {
                relist(n);
            } else {
                list_ready();
            }
        }
    }

    // Lists the fleet once every node can be listed: with --panels, once
    // each has said where its panel is.
    void list_ready() {
        if (listed_) return;
        // A node with pid 0 is not waited for, so one that has died cannot hold the listing back.
        for (size_t i = 0; i < nodes_.size(); ++i)
            if (o_.panels && nodes_[i].pid && nodes_[i].panel.empty()) return;
        list(false);
    }

    void list(bool late) {
        if (late) fail("some nodes have not said where their panel is; listed without it");
        write_fleet();
        for (const Node& n : nodes_) std::printf("%s\n", node_line(n).c_str());
        std::fflush(stdout);
        listed_ = true;
    }

    void write_fleet() {
        const std::string path = o_.dir + "/fleet.json";
        if (!replace_file(path, fleet_json(broker_, nodes_))) fail("cannot write " + path + ": " + errno_text());
    }

    // Stops every node, then the broker; the status given. Their consoles
    // are read meanwhile, so none blocks on a full pipe.
    int stop(int status) {
        stopping_ = true;
        for (const Node& n : nodes_)
            if (n.pid) kill(pid_t(n.pid), SIGTERM);
        const auto deadline = Clock::now() + kStopWait;
        bool killed = false;
        std::vector<epoll_event> events(256);
        while (std::any_of(nodes_.begin(), nodes_.end(), [](const Node& n) { return n.pid != 0; })) {
            const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
            if (left <= 0 && !killed) {
                fail("nodes still running " + std::to_string(std::chrono::seconds(kStopWait).count()) +
                     " s after SIGTERM; killing them");
                for (const Node& n : nodes_)
                    if (n.pid) kill(pid_t(n.pid), SIGKILL);
                killed = true;
            }
            // Once SIGKILL is sent the wait has no limit: the deadline is past, and a time-out
            // taken from it would make the loop spin.
            int got = epoll_wait(epoll_, events.data(), int(events.size()), killed ? -1 : int(left) + 1);
            for (int k = 0; k < got; ++k) {
                if (events[size_t(k)].data.u64 != kSignals) {
                    drain(size_t(events[size_t(k)].data.u64));
                    continue;
                }
                // The records are thrown away just to make the descriptor unreadable again, so a
                // second SIGINT changes nothing; reap() finds the ended children by itself.
                signalfd_siginfo si;
                while (read(signals_, &si, sizeof si) == sizeof si) {
                }
                reap();
            }
        }
        for (Running& r : run_) close_out(r);
        // Still set when start_broker() gave up waiting for the address; 0 with a broker from
        // outside or one that reap() has collected.
        if (broker_pid_) {
            kill(pid_t(broker_pid_), SIGTERM);
            int st;
            waitpid(pid_t(broker_pid_), &st, 0);
            broker_pid_ = 0;
        }
        if (listed_) write_fleet();
        return status;
    }

    const Options& o_;
    std::vector<Node> nodes_;
    std::vector<Running> run_;
    std::string broker_;
    long broker_pid_ = 0;
    int signals_ = -1, epoll_ = -1;
    bool listed_ = false, console_full_ = false, stopping_ = false;
    Clock::time_point started_;
};

}  // namespace

// Returns only once the nodes have ended or the start has failed. The blocked signals and the
// ignored SIGPIPE stay that way for the caller.
int run(const Options& o) {
    Fleet fleet(o, plan(o.count, o.scenes, o.world, o.dir));
    return fleet.run();
}

}  // namespace sweepfleet
