// sweepfleet: many distinct sweepnode nodes on one machine, kept running.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/command_line.h"
#include "supervisor.h"

namespace {

using sweepfleet::Options;

// The numbers repeat constants kept elsewhere: 16777215 is kMaxNodes (0xffffff), and exit statuses
// 0, 1 and 2 are kExitStopped, kExitFailed and kExitBadArguments. A change to one of them has to
// be made here too.
const char* const kHelp =
    "usage: sweepfleet --count N [--broker HOST:PORT] [--time-scale S] [--scene FILE]...\n"
    "                  [--world FILE] [--panels] [--revive S] [--dir DIR] [--node PATH]\n"
    "\n"
    "Runs N distinct skarvel nodes, restarts a node that ends by itself and stops\n"
    "them all on SIGINT or SIGTERM. Node k (from 1) has the MAC 02:00:00:00:00:0k\n"
    "and the MAC text 02000000000k (hex), a place on a spiral around the build's\n"
    "(about 220 m apart), the k-th scene in turn and the noise seed k. Its settings\n"
    "file is DIR/MACTEXT.conf, its console (standard output and error, from this\n"
    "start on) DIR/MACTEXT.console. Once all run, one line per node goes to\n"
    "standard output, and again for a node started anew:\n"
    "  MACTEXT at LATITUDE,LONGITUDE scene SCENE pid PID panel URL\n"
    "and the same is in DIR/fleet.json, kept up to date.\n"
    "\n"
    "  --count N          nodes to run, 1 to 16777215\n"
    "  --broker HOST:PORT the nodes' broker; without it the fleet has a loopback\n"
    "                     broker of its own (broker.sh, in DIR/broker)\n"
    "  --time-scale S     the nodes' kernel clock runs S times faster\n"
    "  --scene FILE       an RF scene; several are assigned in turn (default: the\n"
    "                     build's scene)\n"
    "  --world FILE       the RF world every node hears from its own place\n"
    "  --panels           each node serves its panel on a free loopback port\n"
    "  --revive S         press SW3 (SIGUSR2) S seconds after a node printed\n"
    "                     \"Connection to broker failed\", twice as long each time it\n"
    "                     fails again, up to 5 minutes, so the fleet outlives a\n"
    "                     broker's restart; without it such a node waits for SW3\n"
    "  --dir DIR          the fleet's files (default: fleet, made if missing)\n"
    "  --node PATH        the sweepnode program (default: the one beside sweepfleet)\n"
    "\n"
    "A node that ends with exit status 2 (bad settings) is not restarted; one that\n"
    "ends sooner than 10 s after its start is restarted after a wait that doubles\n"
    "from 0.5 s up to 30 s.\n"
    "\n"
    "exit status: 0 stopped by a signal, 1 failure (files, the broker, every node\n"
    "refused its start), 2 bad arguments\n";

// A path that goes into a settings file as it is: one line, nothing for
// the reader to trim, absolute (a relative one is found beside the file).
std::string settings_path(const char* name, const std::string& text, std::string& out) {
    // Returns an empty string on success and a message for the user otherwise. out is written only
    // at the end, so a refused name leaves it as it was.
    std::string path;
    if (std::string error = cli::file_name(name, text, path); !error.empty()) return error;
    // unsigned char matters: where plain char is signed, bytes from 0x80 up would compare below
    // 0x20 and non-ASCII names would be refused. A line feed let through here would start a new
    // line in the settings file.
    for (unsigned char c : path)
        if (c < 0x20 || c == 0x7f)
            return std::string(name) + " must be a file name without control characters, not " + cli::quoted(text);
    std::error_code ec;
    // lexically_normal works on the text alone, without looking at the disk: /a/b/../c becomes
    // /a/c.
    std::string absolute = std::filesystem::absolute(path, ec).lexically_normal().string();
    // ec still holds the outcome of absolute() when it is tested, because is_regular_file, which
    // sets it anew, runs only afterwards.
    if (ec || !std::filesystem::is_regular_file(absolute, ec))
        return std::string(name) + " " + cli::quoted(text) + " is not a readable file";
    // Only the end needs this test, as an absolute path begins with a slash and not with a blank.
    // An empty path has already failed as no regular file, so back() has a character to read.
    if (absolute.back() == ' ') return std::string(name) + " must not end in a blank, not " + cli::quoted(text);
    out = absolute;
    return "";
}

// The number must fill the whole text: 1.5 passes, while 1.5s fails because stod stops after three
// characters. The range test also turns away inf, and nan, for which v > 0 is false. stod throws
// on text without a number or beyond the range of double; the empty handler lets both fall through
// to the common message.
std::string seconds(const char* name, const std::string& text, double& out) {
    try {
        size_t used = 0;
        double v = std::stod(text, &used);
        if (used == text.size() && v > 0 && v <= 1e6) {
            out = v;
            return "";
        }
    } catch (const std::exception&) {
    }
    return std::string(name) + " must be a number of seconds above 0, at most 1000000, not " + cli::quoted(text);
}

// Each entry holds a name, whether a value follows, and a handler that stores the value in o and
// returns an error text, empty for success. The handlers hold o by reference, so o has to outlive
// the returned table.
cli::Options options(Options& o) {
    return {
        {"--count", true,
         [&o](const std::string& v) {
             return cli::whole_value("--count", v, 1L, sweepfleet::kMaxNodes, o.count, "a whole number from 1 to 16777215");
         }},
        {"--broker", true,
         [&o](const std::string& v) {
             std::string host;
             uint16_t port;
             // Host and port are parsed only as a check; o.broker keeps the text as typed.
             std::string error = cli::host_port("--broker", v, host, port);
             if (error.empty()) o.broker = v;
             return error;
         }},
        {"--time-scale", true,
         [&o](const std::string& v) {
             double s;
             std::string error = seconds("--time-scale", v, s);
             // The check in seconds is reused, but its message speaks of seconds, so one for a
             // plain factor replaces it.
             if (!error.empty()) return "--time-scale must be a number above 0, not " + cli::quoted(v);
             o.time_scale = v;
             return std::string();
         }},
        {"--scene", true,
         [&o](const std::string& v) {
             std::string path, error = settings_path("--scene", v, path);
             // Repeated --scene options add up in the order given, which is the order in which the
             // nodes take them.
             if (error.empty()) o.scenes.push_back(path);
             return error;
         }},
        {"--world", true, [&o](const std::string& v) { return settings_path("--world", v, o.world); }},
        {"--panels", false, [&o](const std::string&) { o.panels = true; return std::string(); }},
        {"--revive", true, [&o](const std::string& v) { return seconds("--revive", v, o.revive); }},
        {"--dir", true, [&o](const std::string& v) { return cli::file_name("--dir", v, o.dir); }},
        {"--node", true, [&o](const std::string& v) { return cli::file_name("--node", v, o.node); }},
    };
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Set before the arguments are read, so that a --node given there replaces this default.
    o.node = cli::own_dir() + "/sweepnode";
    o.broker_script = cli::installed_file(SKARVEL_INSTALLED_BROKER_SCRIPT, SWEEPFLEET_BROKER_SCRIPT);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (cli::version_asked(args)) {
        std::fputs(cli::version_text("sweepfleet").c_str(), stdout);
        return sweepfleet::kExitStopped;
    }
    size_t i = 0;
    cli::Result r = cli::read(args, i, options(o));
    if (r.outcome == cli::Result::Outcome::help) {
        std::fputs(kHelp, stdout);
        return sweepfleet::kExitStopped;
    }
    // A count still at 0 means the option was absent, since its handler takes nothing below 1.
    // Help has already returned, so it works without --count.
    if (r.outcome == cli::Result::Outcome::run && o.count == 0) r = {cli::Result::Outcome::bad, "--count is needed"};
    if (r.outcome == cli::Result::Outcome::bad) {
        std::fprintf(stderr, "sweepfleet: %s\nTry 'sweepfleet --help'.\n", r.error.c_str());
        return sweepfleet::kExitBadArguments;
    }
    // Tested here so that a wrong path ends with status 2 before run writes settings or starts a
    // broker.
    if (access(o.node.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "sweepfleet: %s is not a program to run (--node names sweepnode)\n", o.node.c_str());
        return sweepfleet::kExitBadArguments;
    }
    return sweepfleet::run(o);
}
