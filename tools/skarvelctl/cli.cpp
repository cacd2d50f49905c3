/*
 * Turns the command line and two environment values into one Parsed result: an Invocation to run,
 * a text to print, or an error text. parse_command_line first seeds the broker and topic prefix
 * from the environment, then reads the program's own options up to the first word, and hands the
 * shared argument index to the reader for that command. The command readers build tables that tie
 * option names to small value parsers, which write into the Invocation and return an error text,
 * empty on success. Rules that span several options are checked once the table has been read. A
 * bad environment value is reported last, because an option may have replaced it.
 */
#include "cli.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <climits>
#include <ctime>
#include <optional>
#include <string_view>

#include "platform/host/command_line.h"
#include "requests.h"
#include "scan/sweep_plan.h"
#include "settings.h"

namespace skarvelctl {

namespace {

using cli::quoted;

// Two levels are needed because # turns its operand into text before that operand is expanded.
// With a macro P defined as 42, TEXT_OF(P) gives "P", while TEXT(P) expands P first and gives
// "42". The help text relies on this to show the port number and not the macro's name.
#define TEXT_OF(x) #x
#define TEXT(x) TEXT_OF(x)

// The default broker is spliced in by joining adjacent string literals, so SKARVEL_BROKER_HOST
// must itself be a string literal, while the port goes through TEXT. The defaults shown here
// therefore follow the macros that environment_defaults uses.
const char* const kProgramHelp =
    "usage: skarvelctl [--broker HOST:PORT] [--topic-prefix PREFIX] COMMAND [OPTIONS]\n"
    "\n"
    "Drives skarvel nodes over MQTT 3.1.\n"
    "\n"
    "commands:\n"
    "  scan      send a scan job to a node, save or summarise its periodogram\n"
    "  monitor   repeat a scan job; keep the periodograms as rows, a waterfall, a store\n"
    "  export    write the rows or the waterfall of periodograms kept in a store\n"
    "  set-time  set the clock of every node\n"
    "  watch     print each announce and periodogram as it arrives\n"
    "  serve     serve the network to a browser: nodes, map, live waterfalls, scans\n"
    "  nodes     list the nodes heard announcing themselves\n"
    "\n"
    "options:\n"
    "  --broker HOST:PORT     the broker (default $SKARVEL_BROKER, else\n"
    "                         " SKARVEL_BROKER_HOST ":" TEXT(SKARVEL_BROKER_PORT) ");\n"
    "                         also accepted after COMMAND\n"
    "  --topic-prefix PREFIX  put PREFIX before every topic, e.g. site1/ where the\n"
    "                         node's site broker is bridged to this one under site1/\n"
    "                         (default $SKARVEL_TOPIC_PREFIX); also accepted after\n"
    "                         COMMAND\n"
    "  --help                 this text; COMMAND --help describes a command\n"
    "  --version              the version\n"
    "\n"
    "exit status: 0 done, 1 failure or time-out, 2 bad arguments\n";

// Apart from the default MAC, the limits and defaults are typed out here. The range of --fmin, for
// instance, is stated here, in the check in frequency and in its error message, so a change to one
// must be made in all three.
const char* const kScanHelp =
    "usage: skarvelctl scan --fmin HZ --fmax HZ --nsamples N [--out FILE] [--format F]\n"
    "                       [--timeout S] [--node MAC|all [--wait S]] [--broker HOST:PORT]\n"
    "                       [--topic-prefix PREFIX]\n"
    "\n"
    "Sends a scan job to the node's command topic and waits for the next periodogram\n"
    "on its data topic; a document the broker retained from an earlier job is skipped.\n"
    "\n"
    "  --fmin HZ      lower end of the sweep in Hz, 1 to 2147483647; k, M and G\n"
    "                 scale it (157M, 1.1G) to whole Hz\n"
    "  --fmax HZ      upper end of the sweep in Hz, at least --fmin\n"
    "  --nsamples N   readings requested; the node takes N / 4 of them\n"
    "  --out FILE     write FILE by its extension: .csv (rows frequency_hz,level_dbm),\n"
    "                 .json (the document as received) or .svg (a plot); - writes\n"
    "                 the CSV rows to stdout; without it, a summary goes to stdout\n"
    "  --format F     the CSV rows: table (the default, as above) or\n"
    "                 rtl_power (one row: date, time, hz_low, hz_high, hz_step,\n"
    "                 samples, then the levels in dBm, as rtl_power and hackrf_sweep\n"
    "                 write them, the date and time of arrival in UTC)\n"
    "  --timeout S    seconds to wait for the periodogram (default 120)\n"
    "  --node MAC     the node's MAC text, 12 hex digits (default " SKARVEL_MAC_TEXT "),\n"
    "                 or all: every node whose announce the broker retained or that\n"
    "                 announces itself within --wait S seconds (default 10); each\n"
    "                 node's file is FILE with -MAC before its extension\n"
    "                 (scan-020000000001.svg); --out - is refused\n"
    "  --inf-as DB    write a zero reading as this level in the CSV rows, not -inf\n"
    "                 (e.g. -130, below every reading, for heatmap scripts)\n"
    "\n"
    "The node steps from fmin by step = (fmax - fmin + 1) / n whole Hz and keeps n\n"
    "readings, so reading i lies at fmin + i * step. A zero reading has no level in\n"
    "dBm and is written -inf.\n";

const char* const kSetTimeHelp =
    "usage: skarvelctl set-time [--time TEXT | --now] [--broker HOST:PORT]\n"
    "                           [--topic-prefix PREFIX]\n"
    "\n"
    "Sets the clock of every node (topic skarvel/clients/command_to_all/).\n"
    "\n"
    "  --time TEXT  the date and time, e.g. \"Monday July 03 09:05:07 UTC 2017\": day\n"
    "               name, full month name, day, hh:mm:ss, zone, four-digit year; the\n"
    "               node takes it as its local time and does not apply the zone\n"
    "  --now        the current UTC time (the default)\n";

const char* const kWatchHelp =
    "usage: skarvelctl watch [--count N] [--broker HOST:PORT] [--topic-prefix PREFIX]\n"
    "\n"
    "Prints one line for each announce and periodogram of any node as it arrives:\n"
    "  announce MAC SHORT_NAME ip IP at LATITUDE,LONGITUDE\n"
    "  periodogram MAC TIMESTAMP FMIN-FMAX Hz, N readings, strongest LEVEL dBm at F Hz\n"
    "Documents the broker kept from before are marked (retained).\n"
    "\n"
    "  --count N  stop after N lines (default: until interrupted)\n"
    "  --json     one JSON object a line instead: type (announce or periodogram),\n"
    "             node, retained, then the document's fields (mac_address,\n"
    "             short_name, ip, latitude, longitude; or timestamp, mac_address,\n"
    "             fmin, fmax, step, levels with null for a zero reading), or error\n";

const char* const kNodesHelp =
    "usage: skarvelctl nodes [--wait S] [--json] [--broker HOST:PORT]\n"
    "                        [--topic-prefix PREFIX]\n"
    "\n"
    "Lists every node whose announce the broker retained or that announces itself\n"
    "within S seconds, one line per node in the order of their MAC texts:\n"
    "  MAC SHORT_NAME LATITUDE LONGITUDE LAST_SEEN\n"
    "LAST_SEEN is the back end's UTC time of its last announce (2017-07-03T09:05:07Z),\n"
    "or \"retained\" for one heard only from the broker's copy. Control characters\n"
    "a node sent show as \\xNN.\n"
    "\n"
    "  --wait S  seconds to listen (default 10: a node announces every 9.6 s)\n"
    "  --json    one JSON object a line instead: mac, short_name, latitude, longitude,\n"
    "            last_seen (null for a retained announce only), e.g. for jq\n"
    "\n"
    "Exit status 1 when no node was heard.\n";

// The figures under "Bounds" are plain text and not built from constants, so they have to be
// edited by hand whenever the limits they describe change.
const char* const kServeHelp =
    "usage: skarvelctl serve [HOST:]PORT [--db STORE] [--broker HOST:PORT]\n"
    "                [--topic-prefix PREFIX] [--time-scale N]\n"
    "\n"
    "Serves a page of the whole network on http://HOST:PORT/ (HOST an IPv4 address or\n"
    "localhost, default 127.0.0.1; PORT 0 takes a free one). Its address goes to\n"
    "stderr as \"serve: http://HOST:PORT/\". The page lists every node that announces\n"
    "itself and places it on a map, with its state: up, late once an announce\n"
    "(every 9.6 s) is missed, gone after three; announces the broker kept from before\n"
    "are marked retained. Each node's periodograms arrive live as a waterfall with\n"
    "peak, minimum and average holds. The page sends scan jobs (one node or all,\n"
    "once or every S seconds) and sets every node's clock, as scan and set-time do.\n"
    "Whoever reaches the page can send jobs: a HOST other than 127.0.0.1 exposes that\n"
    "to its network. Requests must name this address as Host (and Origin, when sent).\n"
    "\n"
    "  --db STORE      the store monitor --db fills (SQLite file or postgresql:// URI),\n"
    "                  read only, for each node's history over a chosen span\n"
    "  --time-scale N  count the announce period as 9.6 s / N, for nodes run with\n"
    "                  --time-scale N (default 1)\n"
    "\n"
    "Bounds: at most 1024 nodes (announces of more are passed over), each kept as\n"
    "its last announce (documents over 64 KB are passed over): at most 64 KB a node,\n"
    "64 MB in all; the last 256 periodograms for pages, of at most 1026 readings each\n"
    "(at most 8 MB); a history answer of at most 2000 sweeps. At most 8 pages stream\n"
    "at once (503 with Retry-After beyond); a page that falls behind is told how many\n"
    "documents it missed and never holds up the others. Request bodies\n"
    "are at most 4 KB.\n";

const char* const kMonitorHelp =
    "usage: skarvelctl monitor --fmin HZ --fmax HZ --nsamples N [--every S]\n"
    "                          [--count K | --duration S] [--out FILE] [--format F]\n"
    "                          [--db FILE] [--timeout S] [--node MAC|all [--wait S]]\n"
    "                          [--broker HOST:PORT] [--topic-prefix PREFIX]\n"
    "\n"
    "Sends a scan job again and again, waits each time for its periodogram and\n"
    "keeps each one as it arrives, with the back end's time of arrival (UTC).\n"
    "\n"
    "  --fmin HZ, --fmax HZ, --nsamples N, --node MAC, --wait S  the job, as for\n"
    "                scan; with --node all each sweep goes to every node heard at\n"
    "                the start, each node's rows or waterfall to its own file\n"
    "                (day-020000000001.svg), all into the one store\n"
    "  --inf-as DB   write a zero reading as this level in the rows, not -inf\n"
    "  --every S     start a sweep every S seconds (default 0: back to back)\n"
    "  --count K     stop after K sweeps\n"
    "  --duration S  start no sweep S seconds after the first; without --count or\n"
    "                --duration the monitor runs until Ctrl-C\n"
    "  --out FILE    .csv: the rows of each sweep, appended as it arrives (a new\n"
    "                file each run); .svg: a waterfall under the last sweep and the\n"
    "                peak-hold, minimum-hold and average traces, written anew after\n"
    "                each sweep; - or neither --out nor --db: the rows to stdout\n"
    "  --format F    the CSV rows: table (the default: a header time,frequency_hz,\n"
    "                level_dbm, then one row per reading) or rtl_power (one row per\n"
    "                sweep: date, time, hz_low, hz_high, hz_step, samples, levels)\n"
    "  --db FILE     keep every periodogram in an SQLite store too (see export), or\n"
    "                in a PostgreSQL one: --db postgresql://[USER@]HOST[:PORT]/DB\n"
    "  --timeout S   seconds to wait for each periodogram (default 120); without it\n"
    "                the sweep is missed, and 3 missed in a row end the monitor\n"
    "\n"
    "A progress line goes to stderr when it is a terminal. Ctrl-C ends the monitor\n"
    "once what has arrived is written. Exit status 1 after 3 missed sweeps in a row\n"
    "or when a file or the store cannot be written.\n";

// No --broker or --topic-prefix appears here because export reads a store: its option table is the
// one that does not go through with_broker, and environment_left_bad lets bad broker settings pass
// for it.
const char* const kExportHelp =
    "usage: skarvelctl export --db FILE --out FILE [--format F] [--since T] [--until T]\n"
    "                         [--node MAC]\n"
    "\n"
    "Writes periodograms kept by monitor --db, in the order they arrived, as monitor\n"
    "writes them: .csv rows (--format table or rtl_power; --out - writes them to\n"
    "stdout) or an .svg waterfall. The sweeps chosen must be one node's, all of one\n"
    "job. The store is an SQLite file or a postgresql:// URI, as for monitor.\n"
    "\n"
    "  --since T   only sweeps that arrived at T or later; T is a UTC time written\n"
    "              YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS] (a blank for T and a final\n"
    "              Z do as well)\n"
    "  --until T   only sweeps that arrived before T\n"
    "  --node MAC  only this node's sweeps\n"
    "  --inf-as DB write a zero reading as this level in the rows, not -inf\n";

// Like the other value parsers, returns an empty text on success and the message to show
// otherwise. The port is read into a local first, so out.port changes only on success; out.host is
// handed straight to cli::host_port. environment_defaults relies on being able to mark a bad value
// through the port afterwards.
std::string broker_address(const std::string& text, BrokerAddress& out) {
    uint16_t port = 0;
    std::string error = cli::host_port("--broker", text, out.host, port);
    if (error.empty()) out.port = port;
    return error;
}

// Hz, or kHz, MHz, GHz with a suffix k, M or G: digits with at most one
// point, which must come to whole Hz (157M, 1.1G, 433.92M).
std::optional<int64_t> scaled_hz(std::string_view text) {
    // The number is never held as floating point: the point is removed and zeros are added until
    // the suffix's decimals are used up, so the result is exact. For 433.92M, decimals is 6, the
    // digits "433" and "92" join to "43392", and four zeros make 433920000.
    int decimals = 0;
    if (!text.empty() && std::string_view("kMG").find(text.back()) != std::string_view::npos) {
        decimals = text.back() == 'k' ? 3 : text.back() == 'M' ? 6 : 9;
        text.remove_suffix(1);
    }
    // Without a point, find gives npos, substr then takes the whole text and the fraction stays
    // empty.
    size_t point = text.find('.');
    std::string digits(text.substr(0, point));
    std::string_view fraction = point == std::string_view::npos ? "" : text.substr(point + 1);
    // More decimals than the suffix has would leave a part of a Hz, so 1.5 without a suffix and
    // 1.2345k are refused. So are .5M and 5.M, since digits are required on both sides of a point.
    // The size test also keeps the subtraction below from wrapping round.
    if (digits.empty() || fraction.size() > size_t(decimals) ||
        (point != std::string_view::npos && fraction.empty()))
        return std::nullopt;
    digits += fraction;
    digits.append(size_t(decimals) - fraction.size(), '0');
    int64_t hz = 0;
    // Any number of 18 digits fits in int64_t, so longer texts are turned away before conversion.
    // Characters other than digits are not looked for above; they reach cli::whole as part of the
    // text.
    if (digits.size() > 18 || !cli::whole(digits, int64_t(0), INT64_MAX, hz)) return std::nullopt;
    return hz;
}

std::string frequency(const char* name, const std::string& text, int32_t& out) {
    // The upper limit is that of the int32_t the job holds: 2G is taken as 2000000000, while 3G
    // scales to 3000000000 and is refused. Zero is refused too, which lets scan_job_error read a 0
    // in the field as an option that was not given.
    std::optional<int64_t> hz = scaled_hz(text);
    if (!hz || *hz < 1 || *hz > INT32_MAX)
        return std::string(name) + " must be a whole number of Hz from 1 to 2147483647, not " + quoted(text);
    out = int32_t(*hz);
    return "";
}

std::string nsamples(const std::string& text, int32_t& out) {
    // The lower limit is 4 because the node takes a quarter of the number, as the scan help says,
    // so anything smaller would ask for no reading at all.
    return cli::whole_value("--nsamples", text, int32_t(4), INT32_MAX, out, "a whole number from 4 to 2147483647");
}

// Seconds up to 1000000, above 0 or, with `zero`, from 0.
std::string seconds(const char* name, const std::string& text, bool zero, double& out) {
    // from_chars ignores the locale and stops at the first character it cannot use, so comparing
    // end with the end of the text is what refuses "10s". It also accepts "inf" and "nan": the
    // upper limit turns away the first, and the second fails every comparison. v is looked at only
    // after ec shows that it was set.
    double v;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc() && end == text.data() + text.size() && (v > 0 || (zero && v == 0)) && v <= 1e6) {
        out = v;
        return "";
    }
    return std::string(name) + (zero ? " must be a number of seconds from 0 to 1000000, not "
                                     : " must be a number of seconds above 0, at most 1000000, not ") +
           quoted(text);
}

// A level in dB within what the rows can write, e.g. -130 or -127.5.
std::string inf_as(const std::string& text, std::optional<double>& out) {
    // Both comparisons fail for "nan", so it is refused along with infinities and levels out of
    // range. out is an optional so that leaving the option out stays distinct from giving the
    // level 0.
    double v;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc() && end == text.data() + text.size() && v >= -999 && v <= 999) {
        out = v;
        return "";
    }
    return "--inf-as must be a level in dB from -999 to 999, not " + quoted(text);
}

// A MAC text or, with `all`, kAllNodes.
std::string node(const std::string& text, std::string& out, bool all = true) {
    // The word is matched exactly as spelt in kAllNodes, whereas hex digits may be in either case.
    // export passes all as false, since it writes the sweeps of one node only; there the word
    // falls through to the hex test and is refused, and the message leaves out "or all".
    if (all && text == kAllNodes) {
        out = text;
        return "";
    }
    // The cast matters because isxdigit is undefined for negative values other than EOF, and a
    // char above 127 may be negative.
    bool hex = text.size() == 12 && std::all_of(text.begin(), text.end(), [](char c) {
                   return std::isxdigit(static_cast<unsigned char>(c)) != 0;
               });
    if (!hex) return std::string("--node must be 12 hex digits") + (all ? " or all" : "") + ", not " + quoted(text);
    out = text;
    // One spelling is kept whatever was typed, so 02000000000A and 02000000000a give the same text
    // wherever it is compared or put into a name.
    std::transform(out.begin(), out.end(), out.begin(), [](char c) { return char(std::tolower(c)); });
    return "";
}

// Gives the part from the last point on, with the point, in lower case, so that PLOT.SVG counts as
// .svg. A path without a point gives an empty text. A point in a directory name alone, as in
// run.1/data, gives ".1/data", which matches none of the known extensions.
std::string extension(const std::string& path) {
    size_t dot = path.rfind('.');
    std::string ext = dot == std::string::npos ? "" : path.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](char c) { return char(std::tolower(c)); });
    return ext;
}

// Files of many sweeps: rows (a file or standard output) or a waterfall.
std::string series_file(const std::string& text, std::string& out, Output& output) {
    // "-" has no extension, hence the separate test, and it always means CSV rows. Both output and
    // out stay as they were when the name is refused. JSON is not offered here, unlike in
    // out_file, because a file of many sweeps is either rows or a waterfall.
    std::string ext = extension(text);
    if (ext == ".csv" || text == kStandardOutput) output = Output::csv;
    else if (ext == ".svg") output = Output::svg;
    else return "--out must name a .csv or .svg file or be -, not " + quoted(text);
    out = text;
    return "";
}

std::string format(const std::string& text, Format& out) {
    if (text == "table") out = Format::table;
    else if (text == "rtl_power") out = Format::rtl_power;
    else return "--format must be table or rtl_power, not " + quoted(text);
    return "";
}

// YYYY-MM-DD, then optionally T (or a blank) with HH:MM or HH:MM:SS, then
// optionally Z; every field in range.
std::string utc_time(const char* name, const std::string& text, int64_t& out) {
    // The final Z is dropped before anything is measured, so the length tests below see the same
    // text with or without it.
    std::string_view s = text;
    if (!s.empty() && s.back() == 'Z') s.remove_suffix(1);
    // Both helpers check the position against the length, so a text that is too short fails the
    // test instead of being read past its end. Conditions can then be chained without testing the
    // length first.
    auto is = [&](size_t at, char c) { return at < s.size() && s[at] == c; };
    auto digits = [&](size_t at, size_t n, int& v) {
        v = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return false;
            v = v * 10 + (s[i] - '0');
        }
        return true;
    };
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool ok = digits(0, 4, year) && is(4, '-') && digits(5, 2, month) && is(7, '-') && digits(8, 2, day);
    // The exact lengths refuse anything that trails behind: 2017-07-03T09:05 has 16 characters and
    // 2017-07-03T09:05:07 has 19. A text of 17 or 18 characters, such as one with a single digit
    // for the seconds, matches neither form. At 10 characters or fewer only the bare date will do,
    // which means midnight.
    if (ok && s.size() > 10)
        ok = (is(10, 'T') || is(10, ' ')) && digits(11, 2, hour) && is(13, ':') && digits(14, 2, minute) &&
             (s.size() == 16 || (is(16, ':') && digits(17, 2, second) && s.size() == 19));
    else
        ok = ok && s.size() == 10;
    // struct tm counts years from 1900 and months from 0, so 2017-07-03 becomes 117, 6 and 3.
    std::tm t = {};
    t.tm_year = year - 1900, t.tm_mon = month - 1, t.tm_mday = day;
    t.tm_hour = hour, t.tm_min = minute, t.tm_sec = second;
    // timegm rewrites the struct it is given, so it works on a copy and t keeps the fields as
    // typed for the comparison that follows. For 2017-02-30 the copy comes back as March 2, month
    // 2 against the typed 1, and the date is refused. Hours, minutes and seconds are compared with
    // their limits directly.
    std::tm normal = t;
    int64_t v = timegm(&normal);
    // timegm moves a day or month out of range into the next one.
    if (!ok || hour > 23 || minute > 59 || second > 59 || normal.tm_mon != t.tm_mon || normal.tm_mday != t.tm_mday)
        return std::string(name) + " must be a UTC time written YYYY-MM-DD or YYYY-MM-DDTHH:MM[:SS], not " +
               quoted(text);
    // Set only once every check has passed, so a refused text leaves the caller's limit alone.
    out = v;
    return "";
}

std::string topic_prefix(const std::string& text, std::string& out) {
    // + and # are wildcards in MQTT subscriptions and are not allowed in a topic that is published
    // to, so a prefix holding one could not serve for both. An empty prefix is accepted and leaves
    // topics as they are. environment_left_bad relies on this check: a stored prefix with a
    // wildcard cannot have come through here.
    if (text.find_first_of("+#") != std::string::npos)
        return "--topic-prefix must not hold the wildcards + or #, not " + quoted(text);
    out = text;
    return "";
}

std::string out_file(const std::string& text, ScanArgs& s) {
    // The extension alone decides what kind of file is written, so there is no separate option for
    // it. s.output and s.out are set together; on a refused name neither changes.
    std::string ext = extension(text);
    if (ext == ".csv" || text == kStandardOutput) s.output = Output::csv;
    else if (ext == ".json") s.output = Output::json;
    else if (ext == ".svg") s.output = Output::svg;
    else return "--out must name a .csv, .json or .svg file or be -, not " + quoted(text);
    s.out = text;
    return "";
}

std::string time_value(const std::string& text, std::string& out) {
    // The text is checked but passed on as typed, not converted to a number, because the node is
    // sent a date in words.
    if (!valid_time_text(text))
        return "--time must read like \"Monday July 03 09:05:07 UTC 2017\" (full month name, "
               "values in range), not " + quoted(text);
    out = text;
    return "";
}

std::string count(const std::string& text, long& out) {
    // Starting at 1 leaves 0 free to mean that no limit was given, which is how monitor tests the
    // field.
    return cli::whole_value("--count", text, 1L, LONG_MAX, out, "a whole number from 1 up");
}

// Where parsing stopped: help or a bad argument.
struct Reading {
    // Refers to the caller's result and does not own it, so the Parsed must outlive the Reading.
    // In parse_command_line both are locals and the Parsed is declared first.
    Parsed& parsed;

    // Always returns false, so that a reader can record an error and leave in one expression, as
    // in "return error.empty() || r.bad(...)". A later call replaces the text of an earlier one.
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
        // i is advanced in the caller's variable. That is how parsing carries on from the
        // program's options to the command word, and from there to the command's own options,
        // without going back.
        const cli::Result r = cli::read(args, i, table, who, up_to_word);
        switch (r.outcome) {
        case cli::Result::Outcome::run: return true;
        case cli::Result::Outcome::help:
            parsed.outcome = Parsed::Outcome::help;
            parsed.text = help_text;
            return false;
        case cli::Result::Outcome::bad: return bad(r.error);
        }
        // Reached only for a value outside the three outcomes; it gives the function a result on
        // every path.
        return false;
    }
};

// The options of every command that talks to the broker, after its own.
cli::Options with_broker(cli::Options table, Invocation& inv) {
    // The lambdas keep a reference to inv and write to it when cli::read meets the option, so a
    // table must not be used after its Invocation is gone. The same two entries serve before and
    // after the command word. As options are read from left to right, a --broker after the command
    // overwrites one given before it.
    table.push_back({"--broker", true, [&inv](const std::string& v) { return broker_address(v, inv.broker); }});
    table.push_back({"--topic-prefix", true, [&inv](const std::string& v) { return topic_prefix(v, inv.topic_prefix); }});
    return table;
}

}  // namespace

// Span and count must give the node a step of at least 1 Hz and a sweep it
// can hold.
std::string scan_job_error(const ScanArgs& s) {
    // Zero stands for an option that was not given, which holds because frequency and nsamples
    // accept no zero. This test comes first so that a missing option is not reported as a bad
    // span.
    if (!s.fmin || !s.fmax || !s.nsamples) return "--fmin, --fmax and --nsamples are all required";
    if (s.fmin > s.fmax) return "--fmin must not exceed --fmax";
    // Both ends belong to the span, hence the + 1: from 100 to 109 Hz is 10 Hz. A request that
    // comes to 12 readings there would need steps below 1 Hz and is refused. The order of the ends
    // has been checked by now, so the span is at least 1.
    const int64_t span = int64_t(s.fmax) - s.fmin + 1, readings = readings_requested(s.nsamples);
    if (readings > span)
        return "--nsamples " + std::to_string(s.nsamples) + " asks for " + std::to_string(readings) +
               " readings, more than the " + std::to_string(span) + " Hz of the span";
    // The node's limit is tested against the steps the sweep really takes, worked out from the
    // step size, and not against the readings asked for. It comes after the test above, which
    // makes sure that there is at least 1 Hz for each reading.
    const int64_t steps = sweep_step_count(s.fmin, s.fmax, step_size(s.fmin, s.fmax, readings));
    if (steps > SCAN_MAX_READINGS)
        return "this sweep takes " + std::to_string(steps) + " steps, more than the " +
               std::to_string(SCAN_MAX_READINGS) + " readings the node holds";
    return "";
}

namespace {

// The job's options, shared by scan and monitor, then `more`.
cli::Options job_options(ScanArgs& s, cli::Options more) {
    // Setting the default here, before any option is read, lets --node overwrite it. Building the
    // table therefore changes s, so it must be done once per command and before r.options.
    s.node = SKARVEL_MAC_TEXT;
    // The lambdas refer to the caller's ScanArgs, which lives in the Invocation, and so stay
    // usable after this function returns. --timeout must be above zero, while --wait may be 0.
    cli::Options table = {
        {"--fmin", true, [&](const std::string& v) { return frequency("--fmin", v, s.fmin); }},
        {"--fmax", true, [&](const std::string& v) { return frequency("--fmax", v, s.fmax); }},
        {"--nsamples", true, [&](const std::string& v) { return nsamples(v, s.nsamples); }},
        {"--format", true, [&](const std::string& v) { return format(v, s.format); }},
        {"--timeout", true, [&](const std::string& v) { return seconds("--timeout", v, false, s.timeout); }},
        {"--node", true, [&](const std::string& v) { return node(v, s.node); }},
        {"--wait", true, [&](const std::string& v) { return seconds("--wait", v, true, s.wait); }},
        {"--inf-as", true, [&](const std::string& v) { return inf_as(v, s.inf_as); }},
    };
    // --out comes in through more and not from the shared table, because scan accepts .json there
    // and monitor does not.
    table.insert(table.end(), more.begin(), more.end());
    return table;
}

// rtl_power rows go to a .csv file or standard output.
// Several nodes' periodograms go to one file per node.
std::string one_file_per_node(const ScanArgs& s) {
    // Rows of several nodes would run together on standard output, whereas a file name can be
    // varied by adding the MAC. An empty out passes here, since scan then prints summaries and
    // monitor keeps the sweeps in its store.
    if (s.node == kAllNodes && s.out == kStandardOutput)
        return "--node all writes one file per node: give --out FILE, not -";
    return "";
}

std::string rows_go_somewhere(Format format, Output output) {
    // The table format passes with any output because it is also what the field holds when
    // --format is not given, as in a run that writes an .svg. rtl_power is given on purpose, so
    // asking for it where no rows are written is an error and not quietly ignored.
    if (format == Format::table || output == Output::csv) return "";
    return "--format rtl_power needs --out with a .csv file or -";
}

bool scan(Reading& r, const std::vector<std::string>& args, size_t& i, Invocation& inv) {
    ScanArgs& s = inv.scan;
    cli::Options table = with_broker(
        job_options(s, {{"--out", true, [&](const std::string& v) { return out_file(v, s); }}}), inv);
    if (!r.options(args, i, "scan: ", kScanHelp, table)) return false;
    // These checks need the whole set of options and so have to wait until the table has been
    // read. Each runs only if the one before found nothing, so the user sees a single message.
    std::string error = scan_job_error(s);
    if (error.empty()) error = rows_go_somewhere(s.format, s.output);
    if (error.empty()) error = one_file_per_node(s);
    return error.empty() || r.bad("scan: " + error);
}

bool monitor(Reading& r, const std::vector<std::string>& args, size_t& i, Invocation& inv) {
    MonitorArgs& m = inv.monitor;
    ScanArgs& s = m.sweep;
    cli::Options table = with_broker(
        job_options(s, {
            {"--out", true, [&](const std::string& v) { return series_file(v, s.out, s.output); }},
            {"--every", true, [&](const std::string& v) { return seconds("--every", v, true, m.every); }},
            {"--count", true, [&](const std::string& v) { return count(v, m.count); }},
            {"--duration", true, [&](const std::string& v) { return seconds("--duration", v, false, m.duration); }},
            {"--db", true, [&](const std::string& v) { m.db = v; return std::string(); }},
        }),
        inv);
    if (!r.options(args, i, "monitor: ", kMonitorHelp, table)) return false;
    std::string error = scan_job_error(s);
    // Both fields are nonzero exactly when they were given, since their parsers refuse 0. With
    // neither of them the monitor has no end of its own and runs until it is interrupted.
    if (error.empty() && m.count && m.duration) error = "give --count or --duration, not both";
    // Without a file or a store the rows go to stdout.
    if (s.out.empty() && m.db.empty()) s.out = kStandardOutput, s.output = Output::csv;
    if (error.empty()) error = rows_go_somewhere(s.format, s.output);
    if (error.empty()) error = one_file_per_node(s);
    return error.empty() || r.bad("monitor: " + error);
}

// The underscore is there because export is a C++ keyword.
bool export_(Reading& r, const std::vector<std::string>& args, size_t& i, Invocation& inv) {
    ExportArgs& e = inv.export_;
    cli::Options table = {
        {"--db", true, [&](const std::string& v) { e.db = v; return std::string(); }},
        {"--out", true, [&](const std::string& v) { return series_file(v, e.out, e.output); }},
        {"--format", true, [&](const std::string& v) { return format(v, e.format); }},
        {"--since", true, [&](const std::string& v) { return utc_time("--since", v, e.since); }},
        {"--until", true, [&](const std::string& v) { return utc_time("--until", v, e.until); }},
        {"--node", true, [&](const std::string& v) { return node(v, e.node, false); }},
        {"--inf-as", true, [&](const std::string& v) { return inf_as(v, e.inf_as); }},
    };
    if (!r.options(args, i, "export: ", kExportHelp, table)) return false;
    std::string error;
    // --until is exclusive, so equal times would select nothing and are refused as well: --since
    // 2017-07-03 with --until 2017-07-03 is an error, while --until 2017-07-04 selects that whole
    // day.
    if (e.db.empty() || e.out.empty()) error = "--db and --out are both required";
    else if (e.since >= e.until) error = "--since must be before --until";
    else error = rows_go_somewhere(e.format, e.output);
    return error.empty() || r.bad("export: " + error);
}

bool set_time(Reading& r, const std::vector<std::string>& args, size_t& i, Invocation& inv) {
    // The two flags serve only to notice that both options were given, in either order. --now
    // stores nothing in the Invocation: it has the same effect as giving neither option, since the
    // current time is the default.
    bool now = false, given = false;
    cli::Options table = {
        {"--time", true,
         [&](const std::string& v) { given = true; return time_value(v, inv.set_time.time); }},
        {"--now", false, [&](const std::string&) { now = true; return std::string(); }},
    };
    table = with_broker(table, inv);
    if (!r.options(args, i, "set-time: ", kSetTimeHelp, table)) return false;
    return !(now && given) || r.bad("set-time: give --time or --now, not both");
}

bool watch(Reading& r, const std::vector<std::string>& args, size_t& i, Invocation& inv) {
    cli::Options table = {
        {"--count", true, [&](const std::string& v) { return count(v, inv.watch.count); }},
        {"--json", false, [&](const std::string&) { inv.watch.json = true; return std::string(); }},
    };
    return r.options(args, i, "watch: ", kWatchHelp, with_broker(table, inv));
}

// [HOST:]PORT with HOST an IPv4 address or localhost.
std::string listen_address(const std::string& v, ServeArgs& s) {
    size_t colon = v.rfind(':');
    std::string host = colon == std::string::npos ? "127.0.0.1" : v.substr(0, colon);
    // localhost is replaced here and not looked up, because inet_pton takes only dotted IPv4
    // addresses and resolves no names.
    if (host == "localhost") host = "127.0.0.1";
    // Only inet_pton's return value is used, 1 meaning a valid address; what it writes into a is
    // not needed, as the host is kept as text.
    struct in_addr a;
    uint16_t port = 0;
    if (!cli::whole<uint16_t>(v.substr(colon == std::string::npos ? 0 : colon + 1), 0, 65535, port) ||
        inet_pton(AF_INET, host.c_str(), &a) != 1)
        return "the address must be [HOST:]PORT with HOST an IPv4 address or localhost and PORT 0 to 65535, not " +
               quoted(v);
    s.host = host;
    s.port = port;
    return "";
}

bool serve(Reading& r, const std::vector<std::string>& args, size_t& i, Invocation& inv) {
    ServeArgs& s = inv.serve;
    cli::Options table = with_broker(
        {
            {"--db", true, [&](const std::string& v) { s.db = v; return std::string(); }},
            {"--time-scale", true,
             [&](const std::string& v) {
                 double x = 0;
                 auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), x);
                 // Written as a negated range so that "nan", for which both comparisons are false,
                 // is refused too. Testing x < 1 || x > 1000 would let it through.
                 if (ec != std::errc() || end != v.data() + v.size() || !(x >= 1 && x <= 1000))
                     return "--time-scale must be a number from 1 to 1000, not " + quoted(v);
                 s.time_scale = x;
                 return std::string();
             }},
        },
        inv);
    // The address may stand before, between or after the options, so options and words are read in
    // turns. For "8080 --db x" the first pass stops at 8080 and takes it as the address, and the
    // second reads --db and reaches the end. A second word is refused because placed is already
    // set.
    bool placed = false;
    while (i < args.size()) {
        if (!r.options(args, i, "serve: ", kServeHelp, table, true)) return false;
        // Options may have used up the remaining arguments, so i must be tested again before
        // args[i] is read.
        if (i == args.size()) break;
        if (placed) return r.bad("serve: one address only, not also " + quoted(args[i]));
        std::string error = listen_address(args[i++], s);
        if (!error.empty()) return r.bad("serve: " + error);
        placed = true;
    }
    // Covers both an empty argument list, where the loop never runs, and one that held options
    // only.
    return placed || r.bad("serve: give the address to serve on, [HOST:]PORT");
}

bool nodes(Reading& r, const std::vector<std::string>& args, size_t& i, Invocation& inv) {
    cli::Options table = {
        {"--wait", true, [&](const std::string& v) { return seconds("--wait", v, true, inv.nodes.wait); }},
        {"--json", false, [&](const std::string&) { inv.nodes.json = true; return std::string(); }},
    };
    // Unlike scan or monitor, there is no rule that joins several options, so the result of
    // reading the table is the final one.
    return r.options(args, i, "nodes: ", kNodesHelp, with_broker(table, inv));
}

// The environment's values go in first, so that the options overwrite them;
// one that is bad is refused only when no option took its place (a port
// left 0, a prefix left holding a wildcard).
struct EnvironmentErrors {
    // Messages held back until the options have been read; an empty one means that the variable
    // was unset or good.
    std::string broker, topic_prefix;
};

EnvironmentErrors environment_defaults(const Environment& env, Invocation& inv) {
    // The built-in broker goes in first, so an unset SKARVEL_BROKER leaves it in place. A bad one
    // is marked by port 0, which a valid --broker then replaces with its own port.
    inv.broker = {SKARVEL_BROKER_HOST, SKARVEL_BROKER_PORT};
    EnvironmentErrors errors;
    if (!env.broker.empty() && !broker_address(env.broker, inv.broker).empty()) {
        errors.broker = "SKARVEL_BROKER must be HOST:PORT with a port from 1 to 65535, not " + quoted(env.broker);
        inv.broker.port = 0;
    }
    if (!topic_prefix(env.topic_prefix, inv.topic_prefix).empty()) {
        errors.topic_prefix = "SKARVEL_TOPIC_PREFIX must not hold the wildcards + or #, not " + quoted(env.topic_prefix);
        // topic_prefix stores nothing when it refuses a text, so the bad value is put in by hand
        // to serve as the mark. If SKARVEL_TOPIC_PREFIX is "site+/" and --topic-prefix site1/ is
        // given, the wildcard is gone and no error follows; without the option it is still there.
        inv.topic_prefix = env.topic_prefix;
    }
    return errors;
}

std::string environment_left_bad(const Invocation& inv, const EnvironmentErrors& errors) {
    // export works on a store alone, so a bad broker variable should not stop it. For the other
    // commands the broker is looked at first, and only one message is given even when both
    // variables are bad.
    if (inv.command == Command::export_) return "";
    if (inv.broker.port == 0) return errors.broker;
    if (inv.topic_prefix.find_first_of("+#") != std::string::npos) return errors.topic_prefix;
    return "";
}

}  // namespace

Parsed parse_command_line(const std::vector<std::string>& args, const Environment& env) {
    Parsed parsed;
    Invocation& inv = parsed.invocation;
    // Must run before any option is read, since it writes the very fields that --broker and
    // --topic-prefix overwrite.
    const EnvironmentErrors env_errors = environment_defaults(env, inv);
    Reading r{parsed};
    // Looked for ahead of everything else, so it is answered without a command and whatever the
    // environment holds. It shares the help outcome, since in both cases there is only a text to
    // print.
    if (cli::version_asked(args, true)) {
        parsed.outcome = Parsed::Outcome::help;
        parsed.text = cli::version_text("skarvelctl");
        return parsed;
    }
    // This one index runs through the whole parse: the call below leaves it at the command word,
    // and the command's reader goes on from the argument after that.
    size_t i = 0;
    // Options before the command are the program's own.
    if (!r.options(args, i, "", kProgramHelp, with_broker({}, inv), true)) return parsed;
    if (i == args.size()) {
        r.bad("no command given; try 'skarvelctl --help'");
        return parsed;
    }
    const std::string name = args[i++];
    // The comma operator sets the command before its reader runs. The reader's bool is dropped
    // because a failure is already recorded in parsed, and environment_left_bad needs the command
    // that is set here.
    if (name == "scan") inv.command = Command::scan, scan(r, args, i, inv);
    else if (name == "set-time") inv.command = Command::set_time, set_time(r, args, i, inv);
    else if (name == "watch") inv.command = Command::watch, watch(r, args, i, inv);
    else if (name == "monitor") inv.command = Command::monitor, monitor(r, args, i, inv);
    else if (name == "export") inv.command = Command::export_, export_(r, args, i, inv);
    else if (name == "serve") inv.command = Command::serve, serve(r, args, i, inv);
    else if (name == "nodes") inv.command = Command::nodes, nodes(r, args, i, inv);
    else r.bad("unknown command " + quoted(name) + "; try 'skarvelctl --help'");
    // Only a parse that would otherwise run is turned into an error here, so a request for help
    // still gets its text and an earlier message about a bad argument is not replaced by one about
    // the environment.
    if (std::string error = environment_left_bad(inv, env_errors); parsed.outcome == Parsed::Outcome::run && !error.empty())
        r.bad(error);
    return parsed;
}

}  // namespace skarvelctl
