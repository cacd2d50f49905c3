/*
 * Starts a program in its own process group, gathers its output and its errors through a Capture
 * each, and ends what it leaves behind. The constructor sets up the descriptors, spawns and keeps
 * the parent's ends. wait() and kill() both collect the status through reaped(), which clears
 * `pid_` so that a status is taken once; `group_` keeps the id after that, for the destructor to
 * end what still runs in the group. A file reader and a temporary directory come with it.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "tests/support/poll.h"

extern char** environ;

namespace e2e {
namespace {

std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The inherited environment with `changes` applied.
std::vector<std::string> environment(const std::vector<std::string>& changes) {
    std::vector<std::string> out;
    for (const std::string& c : changes)
        if (c.find('=') != std::string::npos) out.push_back(c);
    for (char** e = environ; *e; ++e) {
        std::string name = name_of(*e);
        if (std::none_of(changes.begin(), changes.end(), [&](const std::string& c) { return name_of(c) == name; }))
            out.emplace_back(*e);
    }
    return out;
}

// Exit code 3 stays 3; an end by signal 9 gives 128 + 9 = 137.
int decoded(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// Starts `argv` in a process group of its own with `in`, `out` and `err` as
// its standard descriptors.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in, int out, int err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lose the close-on-exec flag, so the program keeps these three while
    // the originals opened with that flag close.
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Blocked and ignored signals would pass on to the program, and this process ignores SIGPIPE
    // itself.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    // Holds the strings that `envp` points into, so it must live until the spawn.
    const std::vector<std::string> entries = environment(env);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : entries) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
}

// Writes to a program that has gone must not end this one.
void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, const std::vector<std::string>& env, Input input) {
    ignore_sigpipe();
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    int in = -1, console = out[1];
    switch (input) {
    case Input::none:
        in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        break;
    case Input::pipe: {
        int p[2];
        pipe2(p, O_CLOEXEC);
        in = p[0];
        input_ = p[1];
        break;
    }
    case Input::terminal:
        // The pseudo-terminal is the program's input and output both.
        close(out[0]);
        out[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        grantpt(out[0]);
        unlockpt(out[0]);
        in = console = open(ptsname(out[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
        // A second descriptor, because the Capture closes out[0] and the destructor closes
        // `input_`.
        input_ = dup(out[0]);
        break;
    }
    pid_ = spawn(argv, env, in, console, err[1]);
    // While the parent held a writing end, the Captures would never read the end of the output.
    close(in);
    close(out[1]);
    close(err[1]);
    group_ = pid_;
    out_ = std::make_unique<Capture>(out[0]);
    err_ = std::make_unique<Capture>(err[0]);
}

Process::~Process() {
    kill();
    // Whatever the program left running in its group would hold its output open.
    if (group_ > 0) ::kill(-group_, SIGKILL);
    if (input_ >= 0) close(input_);
    // The Captures' destructors join their readers, which end only when no process holds the
    // output open, so the killing has to come first.
    out_.reset();
    err_.reset();
}

void Process::send(const std::string& bytes) {
    size_t done = 0;
    while (input_ >= 0 && done < bytes.size()) {
        ssize_t n = write(input_, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += (size_t)n;
    }
}

void Process::signal(int sig) {
    // A negative id addresses the whole group. After the reaping `pid_` is -1, and the test keeps
    // its negation from naming process 1.
    if (pid_ > 0) ::kill(-pid_, sig);
}

int Process::reaped(bool block) {
    int status = 0;
    rusage use{};
    if (wait4(pid_, &status, block ? 0 : WNOHANG, &use) != pid_) return -1;
    pid_ = -1;
    cpu_ = double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
    return decoded(status);
}

int Process::wait(double seconds) {
    if (pid_ <= 0) return -1;
    int status = -1;
    // A decoded status is never negative, so -1 can stand for a program still running.
    if (!poll_until([&] { return (status = reaped(false)) != -1; }, seconds)) {
        kill();
        return -1;
    }
    return status;
}

int Process::kill() {
    if (pid_ <= 0) return -1;
    ::kill(-pid_, SIGKILL);
    return reaped(true);
}

ProgramResult Process::finish(double seconds) {
    ProgramResult r{wait(seconds), "", ""};
    // The readers may still be emptying the pipes when the program has ended; the limit covers a
    // descendant that keeps them open.
    out_->wait_end(10);
    err_->wait_end(10);
    r.out = out_->text();
    r.err = err_->text();
    return r;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TempDir::TempDir() {
    char name[] = "/tmp/skarvel-test-XXXXXX";
    // mkdtemp writes the chosen name over the X's, hence a writable array and not a literal.
    path_ = mkdtemp(name) ? name : "";
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempDir::entries_of(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& e : std::filesystem::directory_iterator(path, ignored))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace e2e
