#include "cli.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <climits>

#include "host/command_line.h"
#include "requests.h"
#include "settings.h"

namespace skarvelctl {

namespace {

using cli::quoted;

#define TEXT_OF(x) #x
#define TEXT(x) TEXT_OF(x)

// The node keeps this many readings of one sweep at most.
constexpr int64_t kMaxSteps = 1026;

const char* const kProgramHelp =
    "usage: skarvelctl [--broker HOST:PORT] COMMAND [OPTIONS]\n"
    "\n"
    "Drives skarvel nodes over MQTT 3.1.\n"
    "\n"
    "commands:\n"
    "  scan      send a scan job to a node, save or summarise its periodogram\n"
    "  set-time  set the clock of every node\n"
    "  watch     print each announce and periodogram as it arrives\n"
    "\n"
    "options:\n"
    "  --broker HOST:PORT  the broker (default " SKARVEL_BROKER_HOST ":" TEXT(SKARVEL_BROKER_PORT)
    "); also accepted after COMMAND\n"
    "  --help              this text; COMMAND --help describes a command\n"
    "\n"
    "exit status: 0 done, 1 failure or time-out, 2 bad arguments\n";

const char* const kScanHelp =
    "usage: skarvelctl scan --fmin HZ --fmax HZ --nsamples N [--out FILE] [--timeout S]\n"
    "                       [--node MAC] [--broker HOST:PORT]\n"
    "\n"
    "Sends a scan job to the node's command topic and waits for the next periodogram\n"
    "on its data topic; a document the broker retained from an earlier job is skipped.\n"
    "\n"
    "  --fmin HZ      lower end of the sweep in Hz, 1 to 2147483647\n"
    "  --fmax HZ      upper end of the sweep in Hz, at least --fmin\n"
    "  --nsamples N   readings requested; the node takes N / 4 of them\n"
    "  --out FILE     write FILE by its extension: .csv (rows frequency_hz,level_dbm),\n"
    "                 .json (the document as received) or .svg (a plot); without it,\n"
    "                 a summary goes to stdout\n"
    "  --timeout S    seconds to wait for the periodogram (default 120)\n"
    "  --node MAC     the node's MAC text, 12 hex digits (default " SKARVEL_MAC_TEXT ")\n"
    "\n"
    "The node steps from fmin by step = (fmax - fmin + 1) / n whole Hz and keeps n\n"
    "readings, so reading i lies at fmin + i * step. A zero reading has no level in\n"
    "dBm and is written -inf.\n";

const char* const kSetTimeHelp =
    "usage: skarvelctl set-time [--time TEXT | --now] [--broker HOST:PORT]\n"
    "\n"
    "Sets the clock of every node (topic skarvel/clients/command_to_all/).\n"
    "\n"
    "  --time TEXT  the date and time, e.g. \"Monday July 03 09:05:07 UTC 2017\": day\n"
    "               name, full month name, day, hh:mm:ss, zone, four-digit year; the\n"
    "               node takes it as its local time and does not apply the zone\n"
    "  --now        the current UTC time (the default)\n";

const char* const kWatchHelp =
    "usage: skarvelctl watch [--count N] [--broker HOST:PORT]\n"
    "\n"
    "Prints one line for each announce and periodogram of any node as it arrives:\n"
    "  announce MAC SHORT_NAME ip IP at LATITUDE,LONGITUDE\n"
    "  periodogram MAC TIMESTAMP FMIN-FMAX Hz, N readings, strongest LEVEL dBm at F Hz\n"
    "Documents the broker kept from before are marked (retained).\n"
    "\n"
    "  --count N  stop after N lines (default: until interrupted)\n";

std::string broker_address(const std::string& text, BrokerAddress& out) {
    uint16_t port = 0;
    std::string error = cli::host_port("--broker", text, out.host, port);
    if (error.empty()) out.port = port;
    return error;
}

std::string frequency(const char* name, const std::string& text, int32_t& out) {
    return cli::whole_value(name, text, int32_t(1), INT32_MAX, out, "a whole number of Hz from 1 to 2147483647");
}

std::string nsamples(const std::string& text, int32_t& out) {
    return cli::whole_value("--nsamples", text, int32_t(4), INT32_MAX, out, "a whole number from 4 to 2147483647");
}

std::string timeout(const std::string& text, double& out) {
    double v;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc() && end == text.data() + text.size() && v > 0 && v <= 1e6) {
        out = v;
        return "";
    }
    return "--timeout must be a number of seconds above 0, at most 1000000, not " + quoted(text);
}

std::string node(const std::string& text, std::string& out) {
    bool hex = text.size() == 12 && std::all_of(text.begin(), text.end(), [](char c) {
                   return std::isxdigit(static_cast<unsigned char>(c)) != 0;
               });
    if (!hex) return "--node must be 12 hex digits, not " + quoted(text);
    out = text;
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return char(std::tolower(c)); });
    return "";
}

std::string out_file(const std::string& text, ScanArgs& s) {
    size_t dot = text.rfind('.');
    std::string ext = dot == std::string::npos ? "" : text.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return char(std::tolower(c)); });
    if (ext == ".csv") s.output = Output::csv;
    else if (ext == ".json") s.output = Output::json;
    else if (ext == ".svg") s.output = Output::svg;
    else return "--out must name a .csv, .json or .svg file, not " + quoted(text);
    s.out = text;
    return "";
}

std::string time_value(const std::string& text, std::string& out) {
    if (!valid_time_text(text))
        return "--time must read like \"Monday July 03 09:05:07 UTC 2017\" (full month name, "
               "values in range), not " + quoted(text);
    out = text;
    return "";
}

std::string count(const std::string& text, long& out) {
    return cli::whole_value("--count", text, 1L, LONG_MAX, out, "a whole number from 1 up");
}

// Where parsing stopped: help or a bad argument.
struct Reading {
    Parsed& parsed;

    bool bad(std::string text) {
        parsed.outcome = Parsed::Outcome::bad;
        parsed.text = std::move(text);
        return false;
    }

    // Reads the options of `who` from args[i] on, up to the end or, with
    // `up_to_word`, the first argument that is not an option; false when
    // parsing ends there (help or a bad argument).
    bool options(const std::vector<std::string>& args, size_t& i, const std::string& who,
                 const std::string& help_text, const cli::Options& table, bool up_to_word = false) {
        const cli::Result r = cli::read(args, i, table, who, up_to_word);
        switch (r.outcome) {
        case cli::Result::Outcome::run: return true;
        case cli::Result::Outcome::help:
            parsed.outcome = Parsed::Outcome::help;
            parsed.text = help_text;
            return false;
        case cli::Result::Outcome::bad: return bad(r.error);
        }
        return false;
    }
};

cli::Option broker_option(Invocation& inv) {
    return {"--broker", true, [&inv](const std::string& v) { return broker_address(v, inv.broker); }};
}

// Span and count must give the node a step of at least 1 Hz and a sweep it
// can hold.
std::string scan_job(const ScanArgs& s) {
    if (!s.fmin || !s.fmax || !s.nsamples) return "--fmin, --fmax and --nsamples are all required";
    if (s.fmin > s.fmax) return "--fmin must not exceed --fmax";
    int64_t span = int64_t(s.fmax) - s.fmin + 1, readings = s.nsamples / 4;
    if (readings > span)
        return "--nsamples " + std::to_string(s.nsamples) + " asks for " + std::to_string(readings) +
               " readings, more than the " + std::to_string(span) + " Hz of the span";
    int64_t steps = (span - 1) / (span / readings) + 1;
    if (steps > kMaxSteps)
        return "this sweep takes " + std::to_string(steps) + " steps, more than the " +
               std::to_string(kMaxSteps) + " readings the node holds";
    return "";
}

bool scan(Reading& r, const std::vector<std::string>& args, size_t& i, Invocation& inv) {
    ScanArgs& s = inv.scan;
    s.node = SKARVEL_MAC_TEXT;
    cli::Options table = {
        {"--fmin", true, [&](const std::string& v) { return frequency("--fmin", v, s.fmin); }},
        {"--fmax", true, [&](const std::string& v) { return frequency("--fmax", v, s.fmax); }},
        {"--nsamples", true, [&](const std::string& v) { return nsamples(v, s.nsamples); }},
        {"--out", true, [&](const std::string& v) { return out_file(v, s); }},
        {"--timeout", true, [&](const std::string& v) { return timeout(v, s.timeout); }},
        {"--node", true, [&](const std::string& v) { return node(v, s.node); }},
        broker_option(inv),
    };
    if (!r.options(args, i, "scan: ", kScanHelp, table)) return false;
    std::string error = scan_job(s);
    return error.empty() || r.bad("scan: " + error);
}

bool set_time(Reading& r, const std::vector<std::string>& args, size_t& i, Invocation& inv) {
    bool now = false, given = false;
    cli::Options table = {
        {"--time", true,
         [&](const std::string& v) { given = true; return time_value(v, inv.set_time.time); }},
        {"--now", false, [&](const std::string&) { now = true; return std::string(); }},
        broker_option(inv),
    };
    if (!r.options(args, i, "set-time: ", kSetTimeHelp, table)) return false;
    return !(now && given) || r.bad("set-time: give --time or --now, not both");
}

bool watch(Reading& r, const std::vector<std::string>& args, size_t& i, Invocation& inv) {
    cli::Options table = {
        {"--count", true, [&](const std::string& v) { return count(v, inv.watch.count); }},
        broker_option(inv),
    };
    return r.options(args, i, "watch: ", kWatchHelp, table);
}

}  // namespace

Parsed parse_command_line(const std::vector<std::string>& args) {
    Parsed parsed;
    Invocation& inv = parsed.invocation;
    inv.broker = {SKARVEL_BROKER_HOST, SKARVEL_BROKER_PORT};
    Reading r{parsed};
    size_t i = 0;
    // Options before the command are the program's own.
    if (!r.options(args, i, "", kProgramHelp, {broker_option(inv)}, true)) return parsed;
    if (i == args.size()) {
        r.bad("no command given; try 'skarvelctl --help'");
        return parsed;
    }
    const std::string name = args[i++];
    if (name == "scan") inv.command = Command::scan, scan(r, args, i, inv);
    else if (name == "set-time") inv.command = Command::set_time, set_time(r, args, i, inv);
    else if (name == "watch") inv.command = Command::watch, watch(r, args, i, inv);
    else r.bad("unknown command " + quoted(name) + "; try 'skarvelctl --help'");
    return parsed;
}

}  // namespace skarvelctl
