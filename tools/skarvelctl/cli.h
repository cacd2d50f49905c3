// The command line of skarvelctl.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace skarvelctl {

struct BrokerAddress {
    std::string host;
    int port = 0;
};

// What scan makes of the periodogram, chosen by the --out file's extension.
enum class Output { summary, csv, json, svg };

struct ScanArgs {
    int32_t fmin = 0, fmax = 0, nsamples = 0;
    std::string out;        // empty: a summary on stdout
    Output output = Output::summary;
    double timeout = 120;   // seconds
    std::string node;       // MAC text of the node's topics
};

struct SetTimeArgs {
    std::string time;  // empty: the current UTC time
};

struct WatchArgs {
    long count = 0;  // 0: until interrupted
};

enum class Command { scan, set_time, watch };

struct Invocation {
    Command command = Command::scan;
    BrokerAddress broker;
    ScanArgs scan;
    SetTimeArgs set_time;
    WatchArgs watch;
};

// What the command line asks for. `help`: print `text` on stdout, exit 0;
// `bad`: print "skarvelctl: " + `text` on stderr, exit 2.
struct Parsed {
    enum class Outcome { run, help, bad };
    Outcome outcome = Outcome::run;
    std::string text;
    Invocation invocation;
};

Parsed parse_command_line(const std::vector<std::string>& args);

}  // namespace skarvelctl
