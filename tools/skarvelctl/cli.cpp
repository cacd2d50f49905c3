#include "cli.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <climits>
#include <functional>
#include <optional>

#include "requests.h"
#include "settings.h"

namespace skarvelctl {

namespace {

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

template <class T>
bool whole(const std::string& text, T lo, T hi, T& out) {
    T v;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return false;
    out = v;
    return true;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::string broker_address(const std::string& text, BrokerAddress& out) {
    size_t colon = text.rfind(':');
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    int port;
    if (colon == std::string::npos || host.empty() || !whole(text.substr(colon + 1), 1, 65535, port))
        return "--broker must be HOST:PORT with a port from 1 to 65535, not " + quoted(text);
    out = {host, port};
    return "";
}

std::string frequency(const char* name, const std::string& text, int32_t& out) {
    if (whole(text, int32_t(1), INT32_MAX, out)) return "";
    return std::string(name) + " must be a whole number of Hz from 1 to 2147483647, not " +
           quoted(text);
}

std::string nsamples(const std::string& text, int32_t& out) {
    if (whole(text, int32_t(4), INT32_MAX, out)) return "";
    return "--nsamples must be a whole number from 4 to 2147483647, not " + quoted(text);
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
    if (whole(text, 1L, LONG_MAX, out)) return "";
    return "--count must be a whole number from 1 up, not " + quoted(text);
}

// An option of a command: its name, whether it takes a value, and what to
// do with it (the result is an error text, empty when fine).
struct Option {
    const char* name;
    bool takes_value;
    std::function<std::string(const std::string&)> use;
};

struct Reading {
    Parsed& parsed;

    bool bad(std::string text) {
        parsed.outcome = Parsed::Outcome::bad;
        parsed.text = std::move(text);
        return false;
    }

    bool help(const std::string& text) {
        parsed.outcome = Parsed::Outcome::help;
        parsed.text = text;
        return false;
    }

    // Reads the options of `who` from args[i] on, up to the end or, with
    // `up_to_word`, the first argument that is not an option; false when
    // parsing ends there (help or a bad argument).
    bool options(const std::vector<std::string>& args, size_t& i, const std::string& who,
                 const std::string& help_text, const std::vector<Option>& table,
                 bool up_to_word = false) {
        // --help anywhere among the options wins over everything else.
        for (size_t j = i; j < args.size() && !(up_to_word && args[j].rfind("-", 0) != 0); ++j)
            if (args[j] == "--help") return help(help_text);
        for (; i < args.size(); ++i) {
            std::string arg = args[i], value;
            if (up_to_word && arg.rfind("-", 0) != 0) return true;
            std::optional<std::string> inline_value;
            if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
                inline_value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
            auto opt = std::find_if(table.begin(), table.end(),
                                    [&](const Option& o) { return arg == o.name; });
            if (opt == table.end())
                return bad(who + (arg.rfind("-", 0) == 0 ? "unknown option " : "unexpected argument ") +
                           quoted(args[i]));
            if (!opt->takes_value && inline_value) return bad(who + arg + " takes no value");
            if (opt->takes_value) {
                if (inline_value) value = *inline_value;
                else if (i + 1 < args.size()) value = args[++i];
                else return bad(who + arg + " needs a value");
            }
            if (std::string error = opt->use(value); !error.empty()) return bad(who + error);
        }
        return true;
    }
};

Option broker_option(Invocation& inv) {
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
    std::vector<Option> table = {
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
    std::vector<Option> table = {
        {"--time", true,
         [&](const std::string& v) { given = true; return time_value(v, inv.set_time.time); }},
        {"--now", false, [&](const std::string&) { now = true; return std::string(); }},
        broker_option(inv),
    };
    if (!r.options(args, i, "set-time: ", kSetTimeHelp, table)) return false;
    return !(now && given) || r.bad("set-time: give --time or --now, not both");
}

bool watch(Reading& r, const std::vector<std::string>& args, size_t& i, Invocation& inv) {
    std::vector<Option> table = {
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
