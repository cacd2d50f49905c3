// A program run by a test: output captured, killed with everything it
// started when the test is done with it, also when the test fails.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/e2e.h"

struct ToolResult {
    int status;
    std::string out, err;
};

class ToolProcess {
public:
    // argv[0] is the program's path. `env` sets NAME=VALUE or, for a bare
    // NAME, removes it from the environment the program inherits.
    explicit ToolProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& env = {});
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    e2e::Capture& out() { return *out_; }
    e2e::Capture& err() { return *err_; }
    // The exit status, 128 + N after signal N, -1 when still running after
    // `seconds` (the program is then killed).
    int wait(double seconds);
    // wait(), then all the program wrote.
    ToolResult finish(double seconds);
    // A signal to the program's process group, as a terminal sends it.
    void signal(int sig);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    pid_t group_ = -1;  // outlives the program: what it started stays in it
    std::unique_ptr<e2e::Capture> out_, err_;
};

// skarvelctl's path, then `args`.
std::vector<std::string> skarvelctl_argv(const std::vector<std::string>& args);
// Runs skarvelctl to its end (at most `seconds`).
ToolResult run_skarvelctl(const std::vector<std::string>& args, double seconds = 30);

// A private temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries, sorted.
    std::vector<std::string> entries() const { return entries_of(path_); }
    static std::vector<std::string> entries_of(const std::string& path);

private:
    std::string path_;
};
