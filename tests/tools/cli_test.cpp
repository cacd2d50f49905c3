/*
 * Feeds argument lists, and in some tests an Environment, to parse_command_line and checks the
 * Parsed that comes back; no broker, node or store is set up. Accepted lines go through runs,
 * which checks the outcome and hands over the Invocation whose fields the tests then read. Refused
 * lines are compared with their complete message, so a changed wording in the parser fails here
 * too. Many cases are a valid base command with something appended by with, which relies on a
 * repeated option replacing the value given before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli.h"
#include "tests/support/node_texts.h"

using namespace skarvelctl;

namespace {

using Args = std::vector<std::string>;

// The outcome is checked with a non-fatal EXPECT, so a refused line prints the parser's message
// and the caller still goes on to compare the fields it got back. One refusal can therefore show
// as several failures, and the first of them has the reason.
Invocation runs(const Args& args) {
    Parsed p = parse_command_line(args);
    EXPECT_EQ(p.outcome, Parsed::Outcome::run) << p.text;
    return p.invocation;
}

// A complete scan that passes every check: 4096 samples make 4096 / 4 = 1024 readings over 100 to
// 200 MHz. Other cases append to it, so it has to stay valid, or they would fail for a reason
// other than the one they name.
const Args kScan = {"scan", "--fmin", "100000000", "--fmax", "200000000", "--nsamples", "4096"};
// The same sweep for monitor. It has neither --out nor --db, so taken alone it means rows on
// standard output; a case that wants a file or a summary appends the option for it.
const Args kMonitor = {"monitor", "--fmin", "100000000", "--fmax", "200000000", "--nsamples", "4096"};

// Takes the base list by value, so the shared constants stay unchanged. The order counts: `more`
// lands after the base, where a repeated option overrides the first one, as --nsamples 8192 does
// over 4096 in the table of bad arguments.
Args with(Args a, const Args& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

}  // namespace

TEST(CtlCommandLine, ScanWithDefaults) {
    Invocation inv = runs(kScan);
    EXPECT_EQ(inv.command, Command::scan);
    EXPECT_EQ(inv.broker.host, "localhost");
    EXPECT_EQ(inv.broker.port, 1883);
    EXPECT_EQ(inv.scan.fmin, 100000000);
    EXPECT_EQ(inv.scan.fmax, 200000000);
    EXPECT_EQ(inv.scan.nsamples, 4096);
    // Without --out a scan gives a summary and `out` stays empty, which is not the same as the -
    // that stands for standard output.
    EXPECT_EQ(inv.scan.out, "");
    EXPECT_EQ(inv.scan.output, Output::summary);
    EXPECT_EQ(inv.scan.timeout, 120);
    EXPECT_EQ(inv.scan.node, node_texts::MAC);
}

TEST(CtlCommandLine, OptionsInEitherFormAndPlace) {
    // Mixes --name value with --name=value, and puts --broker ahead of the command, where it must
    // be accepted as well as after it. The upper-case extension and node address are there to show
    // that both are read without regard to case.
    Invocation inv = runs({"--broker", "127.0.0.1:18830", "scan", "--fmin=1000", "--fmax", "1999",
                           "--nsamples=16", "--out", "x.SVG", "--timeout=2.5", "--node",
                           "0123456789AB"});
    EXPECT_EQ(inv.broker.host, "127.0.0.1");
    EXPECT_EQ(inv.broker.port, 18830);
    EXPECT_EQ(inv.scan.out, "x.SVG");
    EXPECT_EQ(inv.scan.output, Output::svg);
    // Only the last extension decides the output: a.b.csv is csv, whatever stands between the dots
    // before it.
    EXPECT_EQ(runs(with(kScan, {"--out", "a.b.csv"})).scan.output, Output::csv);
    EXPECT_EQ(runs(with(kScan, {"--out", "/tmp/x.json"})).scan.output, Output::json);
    EXPECT_EQ(inv.scan.timeout, 2.5);
    // The address comes back in lower case, so later comparisons with a node's address need no
    // case folding.
    EXPECT_EQ(inv.scan.node, "0123456789ab");
    // An IPv6 host has colons of its own, so it is written in brackets. The port is what follows
    // the closing bracket, and the brackets are not part of the host: [::1]:1884 gives ::1 and
    // 1884.
    inv = runs(with(kScan, {"--broker=[::1]:1884"}));
    EXPECT_EQ(inv.broker.host, "::1");
    EXPECT_EQ(inv.broker.port, 1884);

    inv = runs({"set-time", "--time", "Monday July 03 09:05:07 UTC 2017"});
    EXPECT_EQ(inv.command, Command::set_time);
    EXPECT_EQ(inv.set_time.time, "Monday July 03 09:05:07 UTC 2017");
    // --now and no option at all give the same invocation, an empty time; a given --time is passed
    // on word for word.
    EXPECT_EQ(runs({"set-time", "--now"}).set_time.time, "");
    EXPECT_EQ(runs({"set-time"}).set_time.time, "");

    inv = runs({"watch", "--count", "3", "--broker", "h:1"});
    EXPECT_EQ(inv.command, Command::watch);
    EXPECT_EQ(inv.watch.count, 3);
    EXPECT_EQ(inv.broker.host, "h");
    // A count of 0 can only mean that none was given, because the parser refuses --count 0.
    EXPECT_EQ(runs({"watch"}).watch.count, 0);
}

TEST(CtlCommandLine, MonitorExportAndTheTopicPrefix) {
    Invocation inv = runs({"--topic-prefix", "site1/", "monitor", "--fmin", "1000", "--fmax", "1999",
                           "--nsamples", "16", "--every", "2.5", "--count", "7", "--out", "w.SVG", "--db", "s.sqlite",
                           "--timeout", "3", "--node", "0123456789AB"});
    EXPECT_EQ(inv.command, Command::monitor);
    EXPECT_EQ(inv.topic_prefix, "site1/");
    // The options shared with scan land in the nested sweep, while every, count, duration and db
    // belong to the monitor itself.
    const MonitorArgs& m = inv.monitor;
    EXPECT_EQ(m.sweep.fmin, 1000);
    EXPECT_EQ(m.sweep.fmax, 1999);
    EXPECT_EQ(m.sweep.nsamples, 16);
    EXPECT_EQ(m.sweep.output, Output::svg);
    EXPECT_EQ(m.sweep.out, "w.SVG");
    EXPECT_EQ(m.sweep.timeout, 3);
    EXPECT_EQ(m.sweep.node, "0123456789ab");
    EXPECT_EQ(m.every, 2.5);
    EXPECT_EQ(m.count, 7);
    EXPECT_EQ(m.duration, 0);
    EXPECT_EQ(m.db, "s.sqlite");

    // Neither --out nor --db is given here, so the rows need somewhere to go: the parser fills in
    // - and csv as if --out - had been written.
    inv = runs({"monitor", "--fmin", "1000", "--fmax", "1999", "--nsamples", "16", "--duration", "60",
                "--format", "rtl_power", "--topic-prefix=a/b/"});
    EXPECT_EQ(inv.monitor.duration, 60);
    EXPECT_EQ(inv.monitor.count, 0);
    EXPECT_EQ(inv.monitor.every, 0);
    EXPECT_EQ(inv.monitor.sweep.output, Output::csv);  // rows on stdout
    EXPECT_EQ(inv.monitor.sweep.out, "-");
    // With a store to take the sweeps, a missing --out no longer means rows on standard output,
    // only a summary. Rows beside the store have to be asked for with --out -, as the next line
    // does.
    EXPECT_EQ(runs(with(kMonitor, {"--db", "s"})).monitor.sweep.output, Output::summary);
    EXPECT_EQ(runs(with(kMonitor, {"--db", "s", "--out", "-"})).monitor.sweep.output, Output::csv);
    EXPECT_EQ(runs(with(kScan, {"--out", "-", "--format", "rtl_power"})).scan.output, Output::csv);
    EXPECT_EQ(runs({"export", "--db", "s", "--out", "-"}).export_.output, Output::csv);
    EXPECT_EQ(inv.monitor.sweep.format, Format::rtl_power);
    EXPECT_EQ(inv.topic_prefix, "a/b/");
    EXPECT_EQ(runs(with(kScan, {"--out", "x.csv", "--format", "rtl_power"})).scan.format, Format::rtl_power);
    EXPECT_EQ(runs(kScan).scan.format, Format::table);

    inv = runs({"export", "--db", "s.sqlite", "--out", "x.csv", "--since", "2017-07-03", "--until",
                "2017-07-03T09:05:07Z", "--node", "0123456789AB", "--format", "rtl_power"});
    EXPECT_EQ(inv.command, Command::export_);
    const ExportArgs& e = inv.export_;
    EXPECT_EQ(e.db, "s.sqlite");
    EXPECT_EQ(e.out, "x.csv");
    EXPECT_EQ(e.output, Output::csv);
    EXPECT_EQ(e.format, Format::rtl_power);
    // A date alone means midnight UTC at its start. The end of the range is 9 h 5 min 7 s later:
    // 1499040000 + 32400 + 300 + 7 = 1499072707.
    EXPECT_EQ(e.since, 1499040000);
    EXPECT_EQ(e.until, 1499072707);
    EXPECT_EQ(e.node, "0123456789ab");
    // A space may stand in for the T, and the seconds and the Z may be left off. The dates sit on
    // leap-year edges: 2000 is a leap year although it divides by 100, and 31 December 2024 is day
    // 366 of its year.
    inv = runs({"export", "--db", "s", "--out", "x.svg", "--since", "2000-02-29 23:59", "--until", "2024-12-31T00:00:01"});
    EXPECT_EQ(inv.export_.since, 951868740);
    EXPECT_EQ(inv.export_.until, 1735603201);
    EXPECT_EQ(inv.export_.node, "");
    // Without --since the range starts at the lowest int64_t, so no stored time can fall before
    // it.
    EXPECT_EQ(runs({"export", "--db", "s", "--out", "x.svg"}).export_.since, INT64_MIN);
}

TEST(CtlCommandLine, SweepLimitsOfTheNode) {
    // 1025 steps for 1024 readings over 100..200 MHz fit; 4107 asks 1026 readings in 1026 steps.
    runs(kScan);
    // The largest sweep that fits: 4107 / 4 gives 1026 readings, the span from 1 to 1026 counts
    // both ends and so is 1026 Hz wide, and the step is 1 Hz. One more reading, 4108 over 1 to
    // 1027, is refused in the table of bad arguments.
    runs({"scan", "--fmin", "1", "--fmax", "1026", "--nsamples", "4107"});
    // The smallest sweep: 4 samples are one reading, and equal ends still make a span of 1 Hz, so
    // fmin may equal fmax.
    runs({"scan", "--fmin", "5", "--fmax", "5", "--nsamples", "4"});
}

TEST(CtlCommandLine, BadArgumentsSayWhy) {
    // One refused line and the complete message expected for it.
    struct Case { Args args; std::string error; };
    // An option error starts with the command's name once the command has been read, and without
    // it when the option stands before the command; --broker is tried both ways. Where a case
    // appends to a base, only the appended part is wrong. Limits are tried just past the edge:
    // port 65536, 2147483648 Hz, 3 samples. The sweep messages follow from the arithmetic: 44 / 4
    // = 11 readings do not fit in the 10 Hz from 1000 to 1009, and 8192 / 4 = 2048 readings step
    // by 48828 Hz, which takes 2049 steps to cover 100 MHz.
    Case cases[] = {
        {{}, "no command given; try 'skarvelctl --help'"},
        {{"sweep"}, "unknown command 'sweep'; try 'skarvelctl --help'"},
        {{"--verbose", "scan"}, "unknown option '--verbose'"},
        {{"--broker"}, "--broker needs a value"},
        {{"--broker", "localhost", "watch"},
         "--broker must be HOST:PORT with a port from 1 to 65535, not 'localhost'"},
        {{"--broker", ":1883", "watch"}, "--broker must be HOST:PORT with a port from 1 to 65535, not ':1883'"},
        {{"watch", "--broker", "h:65536"}, "watch: --broker must be HOST:PORT with a port from 1 to 65535, not 'h:65536'"},
        {{"scan", "--fmin", "100000000", "--fmax", "200000000"},
         "scan: --fmin, --fmax and --nsamples are all required"},
        {with(kScan, {"--fmin"}), "scan: --fmin needs a value"},
        {with(kScan, {"--gain", "2"}), "scan: unknown option '--gain'"},
        {with(kScan, {"extra"}), "scan: unexpected argument 'extra'"},
        {with(kScan, {"--fmin", "100MHz"}),
         "scan: --fmin must be a whole number of Hz from 1 to 2147483647, not '100MHz'"},
        {with(kScan, {"--fmax", "0"}),
         "scan: --fmax must be a whole number of Hz from 1 to 2147483647, not '0'"},
        {with(kScan, {"--fmax", "2147483648"}),
         "scan: --fmax must be a whole number of Hz from 1 to 2147483647, not '2147483648'"},
        {with(kScan, {"--fmin", "-5"}),
         "scan: --fmin must be a whole number of Hz from 1 to 2147483647, not '-5'"},
        {with(kScan, {"--nsamples", "3"}), "scan: --nsamples must be a whole number from 4 to 2147483647, not '3'"},
        {with(kScan, {"--fmin", "200000001"}), "scan: --fmin must not exceed --fmax"},
        {{"scan", "--fmin", "1000", "--fmax", "1009", "--nsamples", "44"},
         "scan: --nsamples 44 asks for 11 readings, more than the 10 Hz of the span"},
        {with(kScan, {"--nsamples", "8192"}),
         "scan: this sweep takes 2049 steps, more than the 1026 readings the node holds"},
        {{"scan", "--fmin", "1", "--fmax", "1027", "--nsamples", "4108"},
         "scan: this sweep takes 1027 steps, more than the 1026 readings the node holds"},
        {with(kScan, {"--out", "scan.png"}), "scan: --out must name a .csv, .json or .svg file or be -, not 'scan.png'"},
        {with(kScan, {"--out", "svg"}), "scan: --out must name a .csv, .json or .svg file or be -, not 'svg'"},
        {with(kScan, {"--timeout", "0"}),
         "scan: --timeout must be a number of seconds above 0, at most 1000000, not '0'"},
        {with(kScan, {"--timeout", "soon"}),
         "scan: --timeout must be a number of seconds above 0, at most 1000000, not 'soon'"},
        {with(kScan, {"--node", "9884e3f6643"}), "scan: --node must be 12 hex digits or all, not '9884e3f6643'"},
        {with(kScan, {"--node", "9884e3f6643#"}), "scan: --node must be 12 hex digits or all, not '9884e3f6643#'"},
        {with(kScan, {"--node", "all", "--out", "-"}), "scan: --node all writes one file per node: give --out FILE, not -"},
        {{"monitor", "--fmin", "1", "--fmax", "2", "--nsamples", "4", "--node", "all"},
         "monitor: --node all writes one file per node: give --out FILE, not -"},
        {{"export", "--db", "a.sqlite", "--out", "a.csv", "--node", "all"},
         "export: --node must be 12 hex digits, not 'all'"},
        {{"nodes", "--wait", "-1"}, "nodes: --wait must be a number of seconds from 0 to 1000000, not '-1'"},
        {{"set-time", "--now", "--time", "Monday July 03 09:05:07 UTC 2017"},
         "set-time: give --time or --now, not both"},
        {{"set-time", "--now=yes"}, "set-time: --now takes no value"},
        {{"set-time", "--time", "2017-07-03 09:05:07"},
         "set-time: --time must read like \"Monday July 03 09:05:07 UTC 2017\" (full month name, "
         "values in range), not '2017-07-03 09:05:07'"},
        {{"watch", "--count", "0"}, "watch: --count must be a whole number from 1 up, not '0'"},
        {{"watch", "--count", "many"}, "watch: --count must be a whole number from 1 up, not 'many'"},
        {{"--topic-prefix", "site/#", "watch"}, "--topic-prefix must not hold the wildcards + or #, not 'site/#'"},
        {{"watch", "--topic-prefix", "+/"}, "watch: --topic-prefix must not hold the wildcards + or #, not '+/'"},
        {with(kScan, {"--format", "csv"}), "scan: --format must be table or rtl_power, not 'csv'"},
        {with(kScan, {"--format", "rtl_power"}), "scan: --format rtl_power needs --out with a .csv file or -"},
        {with(kScan, {"--format", "rtl_power", "--out", "x.json"}), "scan: --format rtl_power needs --out with a .csv file or -"},
        {with(kMonitor, {"--out", "x.json"}), "monitor: --out must name a .csv or .svg file or be -, not 'x.json'"},
        {with(kMonitor, {"--out", "x.svg", "--format", "rtl_power"}), "monitor: --format rtl_power needs --out with a .csv file or -"},
        {with(kMonitor, {"--count", "2", "--duration", "5"}), "monitor: give --count or --duration, not both"},
        {with(kMonitor, {"--every", "-1"}), "monitor: --every must be a number of seconds from 0 to 1000000, not '-1'"},
        {with(kMonitor, {"--duration", "0"}),
         "monitor: --duration must be a number of seconds above 0, at most 1000000, not '0'"},
        {with(kMonitor, {"--count", "0"}), "monitor: --count must be a whole number from 1 up, not '0'"},
        {with(kMonitor, {"--nsamples", "8192"}),
         "monitor: this sweep takes 2049 steps, more than the 1026 readings the node holds"},
        {{"monitor", "--fmin", "1000"}, "monitor: --fmin, --fmax and --nsamples are all required"},
        {{"export", "--db", "s.sqlite"}, "export: --db and --out are both required"},
        {{"export", "--out", "x.csv"}, "export: --db and --out are both required"},
        {{"export", "--db", "s", "--out", "x.json"}, "export: --out must name a .csv or .svg file or be -, not 'x.json'"},
        {{"export", "--db", "s", "--out", "x.svg", "--format", "rtl_power"},
         "export: --format rtl_power needs --out with a .csv file or -"},
        {{"export", "--db", "s", "--out", "x.csv", "--since", "2017-07-03", "--until", "2017-07-03"},
         "export: --since must be before --until"},
        {{"export", "--db", "s", "--out", "x.csv", "--broker", "h:1"}, "export: unknown option '--broker'"},
    };
    for (const Case& c : cases) {
        Parsed p = parse_command_line(c.args);
        // The expected message is printed with a wrong outcome, since it is what tells one row of
        // the table from another.
        EXPECT_EQ(p.outcome, Parsed::Outcome::bad) << c.error;
        EXPECT_EQ(p.text, c.error);
    }
}

TEST(CtlCommandLine, TimesOfTheStoreAreUtcAndInRange) {
    // Each text breaks one rule of the format: a one-digit month or hour, an offset instead of Z,
    // 29 February in a common year, hour 24, minute 60, a trailing space, another order of the
    // parts, a second Z, nothing at all. None may be rounded or normalised into a neighbouring
    // time.
    for (const char* bad : {"2017-7-03", "2017-07-03T9:05:07", "2017-07-03T09:05:07+01:00",
                            "2017-02-29", "2017-07-03T24:00:00", "2017-07-03T09:60", "2017-07-03 09:05:07 ", "03/07/2017",
                            "2017-07-03T09:05:07ZZ", ""}) {
        Parsed p = parse_command_line({"export", "--db", "s", "--out", "x.csv", "--since", bad});
        EXPECT_EQ(p.outcome, Parsed::Outcome::bad) << bad;
        // The std::string makes the + join text; `bad` is a plain char pointer, and two of those
        // cannot be added.
        EXPECT_EQ(p.text, std::string("export: --since must be a UTC time written YYYY-MM-DD or "
                                      "YYYY-MM-DDTHH:MM[:SS], not '") + bad + "'");
    }
    // Hours and minutes are enough, and the missing seconds count as 0: the result is 7 below the
    // 1499072707 of 09:05:07.
    EXPECT_EQ(runs({"export", "--db", "s", "--out", "x.csv", "--until", "2017-07-03T09:05"}).export_.until, 1499072700);
}

TEST(CtlCommandLine, HelpForTheProgramAndEachCommand) {
    struct Case { Args args; const char* starts; };
    // --help wins over what else is wrong with the line: scan is given an fmin that is no number,
    // and export lacks its required --out, yet both print their usage. Only the start of each text
    // is compared, so the option descriptions can change freely.
    for (const Case& c : {Case{{"--help"}, "usage: skarvelctl [--broker HOST:PORT] [--topic-prefix PREFIX] COMMAND [OPTIONS]\n"},
                          Case{{"scan", "--help"}, "usage: skarvelctl scan --fmin HZ --fmax HZ"},
                          Case{{"scan", "--fmin", "x", "--help"}, "usage: skarvelctl scan"},
                          Case{{"set-time", "--help"}, "usage: skarvelctl set-time [--time TEXT | --now]"},
                          Case{{"watch", "--help"}, "usage: skarvelctl watch [--count N]"},
                          Case{{"monitor", "--help"}, "usage: skarvelctl monitor --fmin HZ --fmax HZ"},
                          Case{{"export", "--db", "x", "--help"}, "usage: skarvelctl export --db FILE --out FILE"}}) {
        Parsed p = parse_command_line(c.args);
        EXPECT_EQ(p.outcome, Parsed::Outcome::help);
        // rfind with position 0 can match only at the very start, so a result of 0 means that the
        // text begins with `starts`.
        EXPECT_EQ(p.text.rfind(c.starts, 0), 0u) << p.text;
    }
}

TEST(CtlCommandLine, FrequenciesTakeSuffixesThatComeToWholeHz) {
    struct Case { std::string text; int32_t hz; };
    // A decimal fraction is fine as long as the product is a whole number of Hz: 433.92M is
    // 433920000 and 2.5k is 2500. The last two reach the ends of the range exactly, 2147483647 Hz
    // and 1 Hz.
    const Case taken[] = {
        {"157000000", 157000000}, {"157M", 157000000}, {"1.1G", 1100000000}, {"433.92M", 433920000},
        {"2.5k", 2500}, {"1k", 1000}, {"2.147483647G", 2147483647}, {"0.000000001G", 1},
    };
    for (const Case& c : taken) {
        // The widest fmax and a single reading (4 samples) keep the other sweep checks out of the
        // way, so any fmin in range is accepted.
        Invocation inv = runs({"scan", "--fmin", c.text, "--fmax", "2147483647", "--nsamples", "4"});
        EXPECT_EQ(inv.scan.fmin, c.hz) << c.text;
    }
    // 1.0005k would be 1000.5 Hz and 2.147483648G is one above the limit. The suffix is
    // case-sensitive, so 157m is no 157M, and a digit is needed on both sides of the point. The
    // last value is far too big for 64 bits and must be refused, not wrapped into range.
    for (const std::string bad : {"1.5", "1.0005k", "2.147483648G", "0M", "157m", "157MHz", "1e6", "M", ".5M",
                                  "5.M", "-1k", "1..5M", "1.5.5G", "99999999999999999999G"}) {
        Parsed p = parse_command_line({"scan", "--fmin", bad, "--fmax", "2147483647", "--nsamples", "8"});
        EXPECT_EQ(p.outcome, Parsed::Outcome::bad) << bad;
        // The message quotes the text as it was typed, not a converted number.
        EXPECT_EQ(p.text, "scan: --fmin must be a whole number of Hz from 1 to 2147483647, not '" + bad + "'");
    }
}

TEST(CtlCommandLine, EnvironmentGivesTheBrokerAndPrefixUnlessAnOptionDoes) {
    struct Case { Args args; Environment env; std::string host; int port; std::string prefix; };
    // An option beats the environment, and the environment beats the default. In the last case the
    // unusable broker text does no harm, because --broker replaces it, but the prefix has no
    // option to replace it and is refused.
    const Case cases[] = {
        {kScan, {}, "localhost", 1883, ""},
        {kScan, {"broker.lan:1884", "site1/"}, "broker.lan", 1884, "site1/"},
        {with({"--broker", "h:1", "--topic-prefix", "a/"}, kScan), {"broker.lan:1884", "site1/"}, "h", 1, "a/"},
        {with(kScan, {"--broker", "h:1"}), {"bad", "site#/"}, "h", 1, "site#/"},
    };
    for (const Case& c : cases) {
        Parsed p = parse_command_line(c.args, c.env);
        // A # in the expected prefix marks the case that has to fail; it has no invocation to
        // compare, so the loop moves on.
        if (c.prefix.find('#') != std::string::npos) {
            EXPECT_EQ(p.outcome, Parsed::Outcome::bad);
            EXPECT_EQ(p.text, "SKARVEL_TOPIC_PREFIX must not hold the wildcards + or #, not 'site#/'");
            continue;
        }
        ASSERT_EQ(p.outcome, Parsed::Outcome::run) << p.text;
        EXPECT_EQ(p.invocation.broker.host, c.host);
        EXPECT_EQ(p.invocation.broker.port, c.port);
        EXPECT_EQ(p.invocation.topic_prefix, c.prefix);
    }
    struct Bad { Environment env; Parsed::Outcome outcome; std::string text; };
    // The messages name the variable instead of an option, and have no command in front, so a user
    // can tell where the bad value came from.
    const Bad bad[] = {
        {{"localhost", ""}, Parsed::Outcome::bad,
         "SKARVEL_BROKER must be HOST:PORT with a port from 1 to 65535, not 'localhost'"},
        {{"", "a+"}, Parsed::Outcome::bad, "SKARVEL_TOPIC_PREFIX must not hold the wildcards + or #, not 'a+'"},
    };
    for (const Bad& b : bad) {
        Parsed p = parse_command_line(kScan, b.env);
        EXPECT_EQ(p.outcome, b.outcome);
        EXPECT_EQ(p.text, b.text);
        // A store's export talks to no broker.
        EXPECT_EQ(parse_command_line({"export", "--db", "s", "--out", "x.csv"}, b.env).outcome, Parsed::Outcome::run);
    }
}

// The level lands in the sweep for scan and monitor, and directly in the arguments of export. Its
// values start with a minus sign and must still be read as the option's value.
TEST(CtlCommandLine, InfAsTakesALevelOnEveryCommandWithRows) {
    EXPECT_EQ(runs(with(kScan, {"--inf-as", "-130"})).scan.inf_as, -130);
    EXPECT_EQ(runs(with(kMonitor, {"--inf-as", "-127.5"})).monitor.sweep.inf_as, -127.5);
    EXPECT_EQ(runs({"export", "--db", "s", "--out", "x.csv", "--inf-as", "-140"}).export_.inf_as, -140);
    // Not given is kept apart from every level, 0 included, by an empty optional.
    EXPECT_EQ(runs(kScan).scan.inf_as, std::nullopt);
    // The level has to be a finite number within -999 to 999: -inf and nan are refused although
    // they read as floating-point values, and -1000 is the first whole number outside the range.
    for (const std::string bad : {"low", "-inf", "nan", "-1000", "1e9", ""}) {
        Parsed p = parse_command_line(with(kScan, {"--inf-as", bad}));
        EXPECT_EQ(p.outcome, Parsed::Outcome::bad) << bad;
        EXPECT_EQ(p.text, "scan: --inf-as must be a level in dB from -999 to 999, not '" + bad + "'");
    }
}
