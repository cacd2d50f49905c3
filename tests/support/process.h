// A program run by a test or a benchmark: its output captured, and it and
// everything it starts (its own process group) killed when done with, also
// when a test fails half-way.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/transcript.h"

namespace e2e {

// What a program's standard input is.
enum class Input {
    none,      // /dev/null
    pipe,      // written with send()
    terminal,  // a pseudo-terminal, also its standard output
};

struct ProgramResult {
    int status;  // as Process::wait gives it
    std::string out, err;
};

class Process {
public:
    // argv[0] is the program's path. `env` sets NAME=VALUE or, for a bare
    // NAME, removes it from the environment the program inherits. The
    // program starts with every signal at its default and none blocked.
    explicit Process(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                     Input input = Input::none);
    virtual ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    Transcript& out() { return *out_; }
    Transcript& err() { return *err_; }
    // Bytes to its standard input (Input::pipe or ::terminal).
    void send(const std::string& bytes);
    // A signal to the program's process group, as a terminal sends it.
    void signal(int sig);
    // The exit status, 128 + N after signal N; -1 when it still runs after
    // `seconds`, and it is then killed.
    int wait(double seconds);
    // Kills the program's group at once; its status as wait() gives it.
    int kill();
    // wait(), then all the program wrote.
    ProgramResult finish(double seconds);
    pid_t pid() const { return pid_; }
    // Processor seconds (user and system) the program used, once it ended.
    double cpu_seconds() const { return cpu_; }

private:
    pid_t pid_ = -1;
    double cpu_ = 0;
    int reaped(bool block);  // its status once it ended, -1 while it runs
    pid_t group_ = -1;  // outlives the program: what it started stays in it
    int input_ = -1;
    std::unique_ptr<Capture> out_, err_;
};

// Whole contents of a file, empty when it cannot be read.
std::string read_file(const std::string& path);

// A private temporary directory, removed with its contents.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries, sorted.
    std::vector<std::string> entries() const { return entries_of(path_); }
    static std::vector<std::string> entries_of(const std::string& path);

private:
    std::string path_;
};

}  // namespace e2e
