/*
 * Starts a program for a test in a process group of its own, with stdin from /dev/null and stdout
 * and stderr on two pipes that Capture objects read. The constructor spawns, wait() polls until
 * the program ends or its time is up, and finish() calls wait() before it collects the texts. pid_
 * names the program only until it is reaped, while group_ keeps the same number, so that the
 * destructor can still kill what the program left running. TempDir gives tests a directory that
 * goes away with the object.
 */
#include "tool_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

extern char** environ;

namespace {

std::string name_of(const std::string& entry) { return entry.substr(0, entry.find('=')); }

// The inherited environment with `changes` applied.
std::vector<std::string> environment(const std::vector<std::string>& changes) {
    std::vector<std::string> out;
    // Only settings go in here; a bare NAME has no '=' and takes effect in the filter below alone.
    for (const std::string& c : changes)
        if (c.find('=') != std::string::npos) out.push_back(c);
    for (char** e = environ; *e; ++e) {
        std::string name = name_of(*e);
        // With changes {"A=1", "B"}, an inherited A=0 gives way to A=1 and an inherited B=2 is
        // dropped.
        if (std::none_of(changes.begin(), changes.end(),
                         [&](const std::string& c) { return name_of(c) == name; }))
            out.emplace_back(*e);
    }
    return out;
}

int decoded(int status) {
    // Exit code 3 gives 3, and death by SIGKILL (9) gives 137, as a shell reports it.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ToolProcess::ToolProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The pipe ends are close-on-exec, but the copies made as 1 and 2 are not, so the program
    // holds just those.
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigfillset(&defaults);
    // Blocked and ignored signals survive exec; without this the program could be deaf to a signal
    // the test sends.
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    // Group 0 means a new group numbered like the child's pid, which is why kill() can take -pid_.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    std::vector<std::string> entries = environment(env);
    std::vector<char*> args, envp;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const std::string& e : entries) envp.push_back(const_cast<char*>(e.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid_ = -1;
    group_ = pid_;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent must drop its write ends, or the readers would never see the end of the output.
    close(out[1]);
    close(err[1]);
    out_ = std::make_unique<e2e::Capture>(out[0]);
    err_ = std::make_unique<e2e::Capture>(err[0]);
}

ToolProcess::~ToolProcess() {
    if (group_ > 0) ::kill(-group_, SIGKILL);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
}

int ToolProcess::wait(double seconds) {
    if (pid_ <= 0) return -1;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            // A reaped pid may be given to another process, so signal() and the destructor must
            // not use it again.
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    return decoded(status);
}

void ToolProcess::signal(int sig) {
    if (pid_ > 0) ::kill(-pid_, sig);
}

ToolResult ToolProcess::finish(double seconds) {
    ToolResult r{wait(seconds), "", ""};
    // Text that never comes: waits for the end of the output.
    out_->wait_for("\x01", 10);
    err_->wait_for("\x01", 10);
    r.out = out_->text();
    r.err = err_->text();
    return r;
}

std::vector<std::string> skarvelctl_argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv{SKARVELCTL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

ToolResult run_skarvelctl(const std::vector<std::string>& args, double seconds) {
    return ToolProcess(skarvelctl_argv(args)).finish(seconds);
}

TempDir::TempDir() {
    char name[] = "/tmp/skarvelctl-test-XXXXXX";
    // mkdtemp fills in the X's in place; when it fails, the empty path keeps the destructor from
    // removing anything.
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
    // A directory is listed in no particular order, so tests need this to compare lists.
    std::sort(names.begin(), names.end());
    return names;
}
