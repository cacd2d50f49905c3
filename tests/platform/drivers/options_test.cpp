#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/options.h"

namespace {

int parse(std::vector<std::string> args, std::string* error) {
    args.insert(args.begin(), "sweepnode");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    return host::parse_options(int(argv.size()), argv.data(), error);
}

struct Good {
    std::vector<std::string> args;
    bool (*check)(const host::Options&);
};

TEST(Options, GoodCommandLines) {
    const Good cases[] = {
        {{}, [](const host::Options& o) {
             return o.timeScale == 1.0 && o.heapBytes == 32768 && !o.hwTiming && o.traceFile.empty() &&
                    o.rfSeed == 1 && !o.noDefaultAp && o.aps.empty() && o.joinMs == 1500 &&
                    o.mac[0] == 0x98 && o.mac[5] == 0x3f && o.brokerHost.empty() && !o.apRole;
         }},
        {{"--time-scale", "50"}, [](const host::Options& o) { return o.timeScale == 50.0; }},
        {{"--time-scale=2.5"}, [](const host::Options& o) { return o.timeScale == 2.5; }},
        {{"--heap", "65536"}, [](const host::Options& o) { return o.heapBytes == 65536; }},
        {{"--hw-timing", "--ap-role"}, [](const host::Options& o) { return o.hwTiming && o.apRole; }},
        {{"--trace", "t.jsonl", "--rf-scene=s.txt", "--rf-seed", "4294967295"},
         [](const host::Options& o) {
             return o.traceFile == "t.jsonl" && o.rfScene == "s.txt" && o.rfSeed == 4294967295u;
         }},
        {{"--no-ap", "--ap", "Cafe", "--ap", "Lab2:pass:word"},
         [](const host::Options& o) {
             return o.noDefaultAp && o.aps.size() == 2 && o.aps[0].name == "Cafe" &&
                    o.aps[0].passphrase.empty() && o.aps[1].name == "Lab2" &&
                    o.aps[1].passphrase == "pass:word";
         }},
        {{"--join-ms", "0"}, [](const host::Options& o) { return o.joinMs == 0; }},
        {{"--mac", "01:23:45:67:89:aB"},
         [](const host::Options& o) { return o.mac[0] == 0x01 && o.mac[4] == 0x89 && o.mac[5] == 0xab; }},
        {{"--broker", "127.0.0.1:18830"},
         [](const host::Options& o) { return o.brokerHost == "127.0.0.1" && o.brokerPort == 18830; }},
        {{"--broker=[::1]:1883"},
         [](const host::Options& o) { return o.brokerHost == "::1" && o.brokerPort == 1883; }},
        {{"--heap", "1000", "--heap", "2000"}, [](const host::Options& o) { return o.heapBytes == 2000; }},
        {{"--vcd", "board.vcd"}, [](const host::Options& o) { return o.vcdFile == "board.vcd" && !o.panel; }},
        {{"--panel", "0"},
         [](const host::Options& o) { return o.panel && o.panelHost == "127.0.0.1" && o.panelPort == 0; }},
        {{"--panel=localhost:8080"},
         [](const host::Options& o) { return o.panel && o.panelHost == "127.0.0.1" && o.panelPort == 8080; }},
        {{"--panel", "0.0.0.0:65535"},
         [](const host::Options& o) { return o.panel && o.panelHost == "0.0.0.0" && o.panelPort == 65535; }},
    };
    for (const Good& c : cases) {
        std::string joined;
        for (const std::string& a : c.args) joined += a + " ";
        SCOPED_TRACE(joined);
        std::string error;
        EXPECT_EQ(parse(c.args, &error), 0) << error;
        EXPECT_TRUE(c.check(host::options()));
    }
}

TEST(Options, HelpWinsWhereverItStands) {
    std::string error;
    EXPECT_EQ(parse({"--help"}, &error), 1);
    EXPECT_EQ(parse({"-h"}, &error), 1);
    EXPECT_EQ(parse({"--time-scale", "2", "--help"}, &error), 1);
}

struct Bad {
    std::vector<std::string> args;
    const char* error;
};

TEST(Options, BadCommandLinesSayWhy) {
    const Bad cases[] = {
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"scan"}, "unexpected argument 'scan'"},
        {{"-x"}, "unexpected argument '-x'"},
        {{"--heap"}, "option '--heap' needs a value"},
        {{"--no-ap=1"}, "option '--no-ap' takes no value"},
        {{"--time-scale", "0"}, "bad value '0' for --time-scale: a positive number"},
        {{"--time-scale", "-2"}, "bad value '-2' for --time-scale: a positive number"},
        {{"--time-scale", "fast"}, "bad value 'fast' for --time-scale: a positive number"},
        {{"--time-scale", "inf"}, "bad value 'inf' for --time-scale: a positive number"},
        {{"--heap", "12k"}, "bad value '12k' for --heap: a whole number of bytes, 1 to 1073741824"},
        {{"--heap", "-5"}, "bad value '-5' for --heap: a whole number of bytes, 1 to 1073741824"},
        {{"--heap", "0"}, "bad value '0' for --heap: a whole number of bytes, 1 to 1073741824"},
        {{"--rf-seed", "4294967296"}, "bad value '4294967296' for --rf-seed: a whole number, 0 to 4294967295"},
        {{"--join-ms", " 5"}, "bad value ' 5' for --join-ms: a whole number of milliseconds"},
        {{"--mac", "98:84:e3:f6:64"},
         "bad value '98:84:e3:f6:64' for --mac: six hexadecimal bytes as XX:XX:XX:XX:XX:XX"},
        {{"--mac", "98-84-e3-f6-64-3f"},
         "bad value '98-84-e3-f6-64-3f' for --mac: six hexadecimal bytes as XX:XX:XX:XX:XX:XX"},
        {{"--mac", "98:84:e3:f6:64:3g"},
         "bad value '98:84:e3:f6:64:3g' for --mac: six hexadecimal bytes as XX:XX:XX:XX:XX:XX"},
        {{"--broker", "localhost"}, "bad value 'localhost' for --broker: HOST:PORT with a port from 1 to 65535"},
        {{"--broker", ":1883"}, "bad value ':1883' for --broker: HOST:PORT with a port from 1 to 65535"},
        {{"--broker", "h:0"}, "bad value 'h:0' for --broker: HOST:PORT with a port from 1 to 65535"},
        {{"--broker", "h:65536"}, "bad value 'h:65536' for --broker: HOST:PORT with a port from 1 to 65535"},
        {{"--ap", ":secret"}, "bad value ':secret' for --ap: NAME[:PASSPHRASE], a name of 1 to 32 bytes"},
        {{"--ap", std::string(33, 'n')},
         "bad value 'nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn' for --ap: NAME[:PASSPHRASE], a name of 1 to 32 bytes"},
        {{"--ap", "N:" + std::string(64, 'p')},
         "bad value 'N:pppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppppp' for --ap: a passphrase of at most 63 characters"},
        {{"--trace="}, "bad value '' for --trace: a file name"},
        {{"--vcd="}, "bad value '' for --vcd: a file name"},
        {{"--panel", "x"}, "bad value 'x' for --panel: [HOST:]PORT, HOST an IPv4 address or localhost, PORT 0 to 65535"},
        {{"--panel", "panel.example:80"}, "bad value 'panel.example:80' for --panel: [HOST:]PORT, HOST an IPv4 address or localhost, PORT 0 to 65535"},
        {{"--panel", "127.0.0.1:65536"}, "bad value '127.0.0.1:65536' for --panel: [HOST:]PORT, HOST an IPv4 address or localhost, PORT 0 to 65535"},
        {{"--panel", "127.0.0.1:"}, "bad value '127.0.0.1:' for --panel: [HOST:]PORT, HOST an IPv4 address or localhost, PORT 0 to 65535"},
        {{"--panel", ":8080"}, "bad value ':8080' for --panel: [HOST:]PORT, HOST an IPv4 address or localhost, PORT 0 to 65535"},
        {{"--panel", "[::1]:8080"}, "bad value '[::1]:8080' for --panel: [HOST:]PORT, HOST an IPv4 address or localhost, PORT 0 to 65535"},
    };
    std::string before;
    ASSERT_EQ(parse({"--heap", "4096"}, &before), 0);
    for (const Bad& c : cases) {
        SCOPED_TRACE(c.error);
        std::string error;
        EXPECT_EQ(parse(c.args, &error), 2);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(host::options().heapBytes, 4096u) << "a bad line changes nothing";
    }
}

TEST(Options, UsageNamesEveryOption) {
    const std::string usage = host::usage();
    for (const char* name : {"--time-scale", "--heap", "--hw-timing", "--trace", "--rf-scene",
                             "--rf-seed", "--no-ap", "--ap ", "--join-ms", "--mac", "--broker",
                             "--ap-role", "--help"}) {
        EXPECT_NE(usage.find(name), std::string::npos) << name;
    }
}

}  // namespace
