/*
 * Checks how command lines become a board record, or an error text, without booting anything.
 * parse() binds the option table to the board it is given, so values land in that record and the
 * tests read them there. Two tables cover accepted and refused lines, with limits tried from both
 * sides. Further tests cover help, the separation of reading from booting, and the help text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/host/boot.h"

namespace {

using Outcome = cli::Result::Outcome;

// sweepnode's command line read into `board`, as its main reads it.
cli::Result parse(const std::vector<std::string>& args, host::Board& board) {
    // Reading starts at index 0, so `args` holds the options only and no program name.
    size_t i = 0;
    return cli::read(args, i, host::board_options(board));
}

// `check` is a plain function pointer, so the lambdas in the table can't capture anything and see
// only the board.
struct Good {
    std::vector<std::string> args;
    bool (*check)(const host::Board&);
};

TEST(Options, GoodCommandLines) {
    const Good cases[] = {
        {{}, [](const host::Board& b) {
             // The empty command line pins the defaults. A changed default has to be changed here
             // too.
             return b.kernel.timeScale == 1.0 && b.kernel.heapBytes == 32768 && !b.drivers.hwTiming &&
                    b.drivers.traceFile.empty() && b.rf.scene.empty() && b.rf.seed == 1 && b.rf.world.empty() && !b.nwp.noDefaultAp &&
                    b.nwp.aps.empty() && b.nwp.joinMs == 1500 && b.nwp.mac[0] == 0x98 && b.nwp.mac[5] == 0x3f &&
                    b.nwp.brokerHost.empty() && !b.nwp.apRole;
         }},
        {{"--time-scale", "50"}, [](const host::Board& b) { return b.kernel.timeScale == 50.0; }},
        {{"--time-scale=2.5"}, [](const host::Board& b) { return b.kernel.timeScale == 2.5; }},
        {{"--heap", "65536"}, [](const host::Board& b) { return b.kernel.heapBytes == 65536; }},
        {{"--hw-timing", "--ap-role"}, [](const host::Board& b) { return b.drivers.hwTiming && b.nwp.apRole; }},
        {{"--trace", "t.jsonl", "--rf-scene=s.txt", "--rf-seed", "4294967295"},
         [](const host::Board& b) {
             // 4294967295 is the largest 32-bit seed; 4294967296 is refused in the table of bad
             // lines. Both ways to give a value, after a space or after '=', are mixed on one
             // line.
             return b.drivers.traceFile == "t.jsonl" && b.rf.scene == "s.txt" && b.rf.seed == 4294967295u;
         }},
        {{"--rf-world", "city.world"}, [](const host::Board& b) { return b.rf.world == "city.world"; }},
        {{"--no-ap", "--ap", "Cafe", "--ap", "Lab2:pass:word"},
         [](const host::Board& b) {
             // Repeated --ap options add up, unlike a repeated --heap, where the last one counts.
             // The text is split at the first colon only: "Lab2:pass:word" gives the name "Lab2"
             // and the passphrase "pass:word", while "Cafe" has no colon and gets an empty
             // passphrase.
             return b.nwp.noDefaultAp && b.nwp.aps.size() == 2 && b.nwp.aps[0].name == "Cafe" &&
                    b.nwp.aps[0].passphrase.empty() && b.nwp.aps[1].name == "Lab2" &&
                    b.nwp.aps[1].passphrase == "pass:word";
         }},
        {{"--join-ms", "0"}, [](const host::Board& b) { return b.nwp.joinMs == 0; }},
        {{"--mac", "01:23:45:67:89:aB"},
         [](const host::Board& b) { return b.nwp.mac[0] == 0x01 && b.nwp.mac[4] == 0x89 && b.nwp.mac[5] == 0xab; }},
        {{"--broker", "127.0.0.1:18830"},
         [](const host::Board& b) { return b.nwp.brokerHost == "127.0.0.1" && b.nwp.brokerPort == 18830; }},
        {{"--broker=[::1]:1883"},
         [](const host::Board& b) { return b.nwp.brokerHost == "::1" && b.nwp.brokerPort == 1883; }},
        {{"--heap", "1000", "--heap", "2000"}, [](const host::Board& b) { return b.kernel.heapBytes == 2000; }},
        {{"--vcd", "board.vcd"}, [](const host::Board& b) { return b.drivers.vcdFile == "board.vcd" && !b.panel.on; }},
        {{"--panel", "0"},
         [](const host::Board& b) { return b.panel.on && b.panel.host == "127.0.0.1" && b.panel.port == 0; }},
        {{"--panel=localhost:8080"},
         [](const host::Board& b) { return b.panel.on && b.panel.host == "127.0.0.1" && b.panel.port == 8080; }},
        {{"--panel", "0.0.0.0:65535"},
         [](const host::Board& b) { return b.panel.on && b.panel.host == "0.0.0.0" && b.panel.port == 65535; }},
    };
    for (const Good& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        // A fresh record for each case, so no value set by one line can satisfy the check of
        // another.
        host::Board board;
        const cli::Result r = parse(c.args, board);
        EXPECT_EQ(r.outcome, Outcome::run) << r.error;
        EXPECT_TRUE(c.check(board));
    }
}

TEST(Options, HelpWinsWhereverItStands) {
    // An unknown option alone is an error, but "--frobnicate -h" still asks for help. Reading
    // therefore can't settle on the error before it knows that no help option follows.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--help"}, {"-h"}, {"--time-scale", "2", "--help"}, {"--frobnicate", "-h"}}) {
        host::Board board;
        EXPECT_EQ(parse(args, board).outcome, Outcome::help) << args[0];
    }
}

// `error` is the bare reason. On the console the program puts its name before it and a hint after
// it: "unknown option '--frobnicate'" becomes "sweepnode: unknown option '--frobnicate' (see
// sweepnode --help)".
struct Bad {
    std::vector<std::string> args;
    const char* error;
};

TEST(Options, BadCommandLinesSayWhy) {
    // Many cases sit one step past a limit: a name of 33 bytes where 32 are allowed, a passphrase
    // of 64 characters where 63 are, port 65536 where 65535 is the last. Numbers must be clean
    // from end to end, so "12k" and " 5" are refused rather than read in part. --broker and
    // --panel differ: port 0 and a bare port are good only for the panel, a bracketed IPv6 address
    // only for the broker.
    const Bad cases[] = {
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--frobnicate=1"}, "unknown option '--frobnicate=1'"},
        {{"scan"}, "unexpected argument 'scan'"},
        {{"-x"}, "unknown option '-x'"},
        {{"--heap"}, "--heap needs a value"},
        {{"--no-ap=1"}, "--no-ap takes no value"},
        {{"--time-scale", "0"}, "--time-scale must be a positive number, not '0'"},
        {{"--time-scale", "-2"}, "--time-scale must be a positive number, not '-2'"},
        {{"--time-scale", "fast"}, "--time-scale must be a positive number, not 'fast'"},
        {{"--time-scale", "inf"}, "--time-scale must be a positive number, not 'inf'"},
        {{"--heap", "12k"}, "--heap must be a whole number of bytes from 1 to 1073741824, not '12k'"},
        {{"--heap", "-5"}, "--heap must be a whole number of bytes from 1 to 1073741824, not '-5'"},
        {{"--heap", "0"}, "--heap must be a whole number of bytes from 1 to 1073741824, not '0'"},
        {{"--rf-seed", "4294967296"}, "--rf-seed must be a whole number from 0 to 4294967295, not '4294967296'"},
        {{"--join-ms", " 5"}, "--join-ms must be a whole number of milliseconds, not ' 5'"},
        {{"--mac", "98:84:e3:f6:64"},
         "--mac must be six hexadecimal bytes as XX:XX:XX:XX:XX:XX, not '98:84:e3:f6:64'"},
        {{"--mac", "98-84-e3-f6-64-3f"},
         "--mac must be six hexadecimal bytes as XX:XX:XX:XX:XX:XX, not '98-84-e3-f6-64-3f'"},
        {{"--mac", "98:84:e3:f6:64:3g"},
         "--mac must be six hexadecimal bytes as XX:XX:XX:XX:XX:XX, not '98:84:e3:f6:64:3g'"},
        {{"--broker", "localhost"}, "--broker must be HOST:PORT with a port from 1 to 65535, not 'localhost'"},
        {{"--broker", ":1883"}, "--broker must be HOST:PORT with a port from 1 to 65535, not ':1883'"},
        {{"--broker", "h:0"}, "--broker must be HOST:PORT with a port from 1 to 65535, not 'h:0'"},
        {{"--broker", "h:65536"}, "--broker must be HOST:PORT with a port from 1 to 65535, not 'h:65536'"},
        {{"--ap", ":secret"}, "--ap must be NAME[:PASSPHRASE] with a name of 1 to 32 bytes, not ':secret'"},
        {{"--ap", std::string(33, 'n')},
         "--ap must be NAME[:PASSPHRASE] with a name of 1 to 32 bytes, not 'nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn'"},
        {{"--ap", "N:" + std::string(64, 'p')},
         "--ap must have a passphrase of at most 63 characters, not "
         "'N:pppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppp'"},
        {{"--trace="}, "--trace must be a file name, not ''"},
        {{"--rf-scene="}, "--rf-scene must be a file name, not ''"},
        {{"--rf-world="}, "--rf-world must be a file name, not ''"},
        {{"--vcd="}, "--vcd must be a file name, not ''"},
        {{"--panel", "x"}, "--panel must be [HOST:]PORT with HOST an IPv4 address or localhost and PORT 0 to 65535, not 'x'"},
        {{"--panel", "panel.example:80"}, "--panel must be [HOST:]PORT with HOST an IPv4 address or localhost and PORT 0 to 65535, not 'panel.example:80'"},
        {{"--panel", "127.0.0.1:65536"}, "--panel must be [HOST:]PORT with HOST an IPv4 address or localhost and PORT 0 to 65535, not '127.0.0.1:65536'"},
        {{"--panel", "127.0.0.1:"}, "--panel must be [HOST:]PORT with HOST an IPv4 address or localhost and PORT 0 to 65535, not '127.0.0.1:'"},
        {{"--panel", ":8080"}, "--panel must be [HOST:]PORT with HOST an IPv4 address or localhost and PORT 0 to 65535, not ':8080'"},
        {{"--panel", "[::1]:8080"}, "--panel must be [HOST:]PORT with HOST an IPv4 address or localhost and PORT 0 to 65535, not '[::1]:8080'"},
    };
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.error);
        host::Board board;
        const cli::Result r = parse(c.args, board);
        EXPECT_EQ(r.outcome, Outcome::bad);
        // The text is compared in full, so the option name, the allowed range and the quoted value
        // are all part of what callers can rely on.
        EXPECT_EQ(r.error, c.error);
    }
}

// Reading a command line writes only the board record it is given: the
// components keep what they run with until the board is booted.
TEST(Options, ReadingChangesNoComponent) {
    // Noted before any reading, because these settings belong to the running components and are
    // compared again at the end.
    const size_t heap = kernel::heap_capacity();
    const uint32_t joinMs = host::nwp::settings().joinMs;
    host::Board board;
    ASSERT_EQ(parse({"--heap", "4096", "--join-ms", "7"}, board).outcome, Outcome::run);
    // This goes into the same record as the line before, so 2048 replaces 4096. A bad outcome does
    // not roll back what was already stored, which is why a record is fit to boot only after
    // Outcome::run.
    EXPECT_EQ(parse({"--heap", "2048", "--heap", "lots"}, board).outcome, Outcome::bad);
    EXPECT_EQ(board.kernel.heapBytes, 2048u) << "the options before the bad one were read";
    EXPECT_EQ(kernel::heap_capacity(), heap);
    EXPECT_EQ(host::nwp::settings().joinMs, joinMs);
}

TEST(Options, HelpNamesEveryOptionOnce) {
    host::Board board;
    std::string help;
    for (const cli::Option& option : host::board_options(board)) {
        // Each help text must open with two spaces, the option's name and another space, as in "
        // --heap ". Position 0 ties the text to its own option, so swapped entries fail.
        EXPECT_EQ(std::string(option.help).find(std::string("  ") + option.name + " "), 0u) << option.name;
        help += option.help;
    }
    // "--ap " ends in a space on purpose: without it the search would also be satisfied by
    // "--ap-role". A new option has to be added to this list by hand.
    for (const char* name : {"--time-scale", "--heap", "--hw-timing", "--trace", "--rf-scene",
                             "--rf-seed", "--rf-world", "--no-ap", "--ap ", "--join-ms", "--mac", "--broker",
                             "--ap-role", "--vcd", "--panel"}) {
        EXPECT_NE(help.find(name), std::string::npos) << name;
    }
}

}  // namespace
