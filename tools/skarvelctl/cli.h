// The command line of skarvelctl.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace skarvelctl {

struct BrokerAddress {
    std::string host;
    int port = 0;
};

// What a command makes of periodograms, chosen by the --out file's extension;
// `--out -` is CSV rows on standard output.
enum class Output { summary, csv, json, svg };
inline constexpr const char* kStandardOutput = "-";

// The rows of a CSV file: a header and one row per reading, or one row per
// sweep as rtl_power writes them.
enum class Format { table, rtl_power };

struct ScanArgs {
    int32_t fmin = 0, fmax = 0, nsamples = 0;
    std::string out;        // empty: a summary on stdout (scan); "-": rows on stdout
    Output output = Output::summary;
    Format format = Format::table;
    double timeout = 120;   // seconds
    std::string node;       // MAC text of the node's topics, or kAllNodes
    double wait = 10;       // with kAllNodes: seconds to listen for announces
    std::optional<double> inf_as;  // dB written in rows for a zero reading
};

// --node all: every node that announces itself.
inline constexpr const char* kAllNodes = "all";

// A scan job repeated; each periodogram goes to the file, the store or both.
struct MonitorArgs {
    ScanArgs sweep;
    double every = 0;       // seconds from the start of one sweep to the next; 0: back to back
    long count = 0;         // sweeps to make; 0: no limit
    double duration = 0;    // seconds after which no sweep starts; 0: no limit
    std::string db;         // the store, empty for none
};

// Times are Unix seconds; the selection is since <= received < until.
struct ExportArgs {
    std::string db, out;
    Output output = Output::csv;
    Format format = Format::table;
    int64_t since = INT64_MIN, until = INT64_MAX;
    std::string node;       // empty: every node
    std::optional<double> inf_as;
};

struct SetTimeArgs {
    std::string time;  // empty: the current UTC time
};

struct WatchArgs {
    long count = 0;  // 0: until interrupted
    bool json = false;  // one JSON object a line
};

// The page of the network: where it is served, and the store of its history.
struct ServeArgs {
    std::string host = "127.0.0.1";
    uint16_t port = 0;       // 0: a free one
    std::string db;          // empty: no history
    double time_scale = 1;   // the nodes' --time-scale: their announce period is 9.6 s / it
};

struct NodesArgs {
    double wait = 10;  // seconds to listen for live announces after the retained ones
    bool json = false;
};

enum class Command { scan, set_time, watch, monitor, export_, nodes, serve };

struct Invocation {
    Command command = Command::scan;
    BrokerAddress broker;
    std::string topic_prefix;
    ScanArgs scan;
    SetTimeArgs set_time;
    WatchArgs watch;
    NodesArgs nodes;
    MonitorArgs monitor;
    ExportArgs export_;
    ServeArgs serve;
};

// What the command line asks for. `help`: print `text` on stdout, exit 0;
// `bad`: print "skarvelctl: " + `text` on stderr, exit 2.
struct Parsed {
    enum class Outcome { run, help, bad };
    Outcome outcome = Outcome::run;
    std::string text;
    Invocation invocation;
};

// Why a scan job cannot be sent to the node, empty when it can.
std::string scan_job_error(const ScanArgs& s);

// The environment's defaults for --broker and --topic-prefix, empty when
// unset: SKARVEL_BROKER and SKARVEL_TOPIC_PREFIX. The options win.
struct Environment {
    std::string broker, topic_prefix;
};

Parsed parse_command_line(const std::vector<std::string>& args, const Environment& env = {});

}  // namespace skarvelctl
