// sweeprun against real nodes and brokers: every step kind passing, every
// kind that can fail failing with its report, and the exit codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/node_texts.h"
#include "tests/support/process.h"

namespace {

const double RUN_S = 240;  // real time for a whole run, on a loaded machine

// The header the steps need: a node that serves.
const char SERVING[] = "node: [--time-scale, \"10\"]\n"
                       "steps:\n"
                       "  - wait-console: \"Client subscribed on skarvel/placeholder\\n\\r,\"\n"
                       "    timeout: 30s\n"
                       "  - wait-console: \".\\r\\n\"\n";
const char SERVING_LINES[] =
    "  ok   step 1 (line 4) wait-console \"Client subscribed on skarvel/placeholder\\n\\r,\"\n"
    "  ok   step 2 (line 6) wait-console \".\\r\\n\"\n";

// One finished run: the exit status, stdout with its time stamps already stripped by unstamped,
// and stderr exactly as printed.
struct Outcome {
    int status;
    std::string out, err;
};

// The report without its kernel times "[ 12.345] ", which differ from run to run.
std::string unstamped(const std::string& out) {
    // Copies the text character by character and jumps over each complete stamp. For "[ 12.345] x"
    // the digits start at index 2, the point is at 4, the closing "] " at 8, and copying resumes
    // at 10 with "x".
    std::string kept;
    for (size_t i = 0; i < out.size();) {
        size_t j = i + 1;
        if (out[i] == '[') {
            while (j < out.size() && out[j] == ' ') ++j;
            // Remembers where the digits begin, so that a bracket without a number before the
            // point does not count as a stamp.
            const size_t digits = j;
            while (j < out.size() && std::isdigit(static_cast<unsigned char>(out[j]))) ++j;
            // The length test has to come before all_of, which reads three characters past the
            // point and would otherwise run off the end of a cut-off stamp. The order of the &&
            // operands therefore matters.
            const bool stamp = j > digits && out.compare(j, 1, ".") == 0 && j + 6 <= out.size() &&
                               std::all_of(out.begin() + j + 1, out.begin() + j + 4,
                                           [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
                               out.compare(j + 4, 2, "] ") == 0;
            if (stamp) {
                i = j + 6;
                continue;
            }
        }
        // A bracket that opens no stamp, such as the one in "[2J", is kept like any other
        // character, and the scan goes on right behind it.
        kept += out[i++];
    }
    return kept;
}

Outcome sweeprun(const std::vector<std::string>& args) {
    // SWEEPRUN comes from outside this code as the path of the program; it takes the argv[0]
    // place, and the caller's arguments follow in their order.
    std::vector<std::string> argv{SWEEPRUN};
    argv.insert(argv.end(), args.begin(), args.end());
    e2e::Process p(argv);
    e2e::ProgramResult r = p.finish(RUN_S);
    return {r.status, unstamped(r.out), r.err};
}

// Returns the path of the new file, ready to be an argument. The stream is a temporary that closes
// at the end of its statement, so the text is on disk before the path is handed out. Binary mode
// keeps each "\n" a single byte.
std::string write(const e2e::TempDir& dir, const std::string& name, const std::string& text) {
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
}

// The lines a scenario printed, from its first to the next scenario's.
std::string block(const std::string& out, const std::string& file) {
    size_t at = out.find(file + ": ");
    if (at == std::string::npos) return "";
    size_t end = out.find("\n  passed\n", at);
    size_t failed = out.find("\n  FAILED\n", at);
    // npos is the largest size_t, so min picks the verdict that comes first and yields npos only
    // when neither is there.
    end = std::min(end, failed);
    // Both verdict lines, with the newlines around them, are 10 characters long, so one constant
    // serves either. Without a verdict the rest of the output is returned, which helps in a
    // failure message.
    return end == std::string::npos ? out.substr(at) : out.substr(at, end + 10 - at);
}

TEST(SweeprunE2e, EveryStepKindPasses) {
    e2e::TempDir dir;
    const std::string file = write(dir, "all.yaml",
                                   std::string("name: every kind\n") + SERVING +
                                       "  - press: SW2\n"
                                       "  - expect-publish:\n"
                                       "      topic: skarvel/clients/announce/+\n"
                                       "      json: {message: ANNOUNCE, payload: {altitude: 42, manet: false}}\n"
                                       "    timeout: 2s\n"
                                       "  - publish: {topic: skarvel/clients/command_to_all/, payload: '{\"set_time\": 1, "
                                       "\"time\": \"Monday July 03 09:05:07 UTC 2017\"}', qos: 2}\n"
                                       "  - wait-console: \"System Time updated to 2017-07-03T09-05-07\\n\\r\"\n"
                                       "  - expect-led: {D5: off}\n"
                                       "  - publish: {topic: other/topic, payload: \"<hello>\"}\n"
                                       "  - expect-publish: {topic: other/topic, text: hell}\n"
                                       "  - expect-heap: {below: 32768}\n"
                                       "  - link: {broker: cut}\n"
                                       "  - link: {broker: heal}\n"
                                       "  - delay: 500ms\n"
                                       "  - type: \"x\"\n"
                                       "  - press: SW3\n"
                                       "  - wait-console: \"reopen MQTT # 1  \\r\\n\"\n");
    Outcome r = sweeprun({file, "--junit", dir / "report.xml"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // The whole output is compared, so an extra, missing or reordered line fails the test, as does
    // any change to how a step is described.
    EXPECT_EQ(r.out, file + ": every kind\n" + SERVING_LINES +
                         "  ok   step 3 (line 7) press SW2\n"
                         "  ok   step 4 (line 8) expect-publish skarvel/clients/announce/+\n"
                         "  ok   step 5 (line 12) publish skarvel/clients/command_to_all/ qos 2\n"
                         "  ok   step 6 (line 13) wait-console \"System Time updated to 2017-07-03T09-05-07\\n\\r\"\n"
                         "  ok   step 7 (line 14) expect-led D5 off\n"
                         "  ok   step 8 (line 15) publish other/topic qos 0\n"
                         "  ok   step 9 (line 16) expect-publish other/topic text \"hell\"\n"
                         "  ok   step 10 (line 17) expect-heap below 32768\n"
                         "  ok   step 11 (line 18) link broker cut\n"
                         "  ok   step 12 (line 19) link broker heal\n"
                         "  ok   step 13 (line 20) delay 500 ms\n"
                         "  ok   step 14 (line 21) type \"x\"\n"
                         "  ok   step 15 (line 22) press SW3\n"
                         "  ok   step 16 (line 23) wait-console \"reopen MQTT # 1  \\r\\n\"\n"
                         "  passed\n"
                         "1 passed, 0 failed\n");
    // The searched texts stop before the end of their tags, leaving any further attributes free to
    // vary.
    const std::string xml = e2e::read_file(dir / "report.xml");
    EXPECT_NE(xml.find("<testsuite name=\"sweeprun\" tests=\"1\" failures=\"0\" errors=\"0\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<testcase classname=\"" + file + "\" name=\"every kind\""), std::string::npos) << xml;
}

struct Failing {
    std::string name;
    std::string steps;
    std::string report;  // the lines after the serving ones, up to the console's
    // Only a prefix, ending before values the test leaves open, such as the state of D6 or the
    // number of heap bytes. Empty skips the check.
    std::string got;     // how the "got" line starts, when there is one
};

const Failing FAILING[] = {
    {"wait-console", "  - wait-console: \"never \\x1b[2J printed\"\n    timeout: 1s\n",
     "  FAIL step 3 (line 7) wait-console \"never \\x1b[2J printed\"\n"
     "    expected the console to show \"never \\x1b[2J printed\" within 1000 ms\n",
     ""},
    {"expect-publish",
     "  - press: SW2\n  - expect-publish: {topic: skarvel/clients/announce/" + node_texts::MAC + ", json: {message: GOODBYE}}\n"
     "    timeout: 1s\n",
     "  ok   step 3 (line 7) press SW2\n"
     "  FAIL step 4 (line 8) expect-publish skarvel/clients/announce/" + node_texts::MAC + "\n"
     "    expected a publish on skarvel/clients/announce/" + node_texts::MAC + " with {message: GOODBYE} within 1000 ms\n",
     "    got delivered since the step before:\n"
     "      skarvel/clients/announce/" + node_texts::MAC + " \"{\\\"message\\\": \\\"ANNOUNCE\\\", "},
    {"expect-publish text", "  - expect-publish: {topic: nobody/#, text: x}\n    timeout: 500ms\n",
     "  FAIL step 3 (line 7) expect-publish nobody/# text \"x\"\n"
     "    expected a publish on nobody/# holding \"x\" within 500 ms\n",
     "    got delivered since the step before: nothing\n"},
    {"expect-led", "  - expect-led: {D5: on}\n    timeout: 500ms\n",
     "  FAIL step 3 (line 7) expect-led D5 on\n    expected D5 on within 500 ms\n", "    got LEDs D5 off, D6 "},
    {"expect-heap", "  - expect-heap: {below: 100}\n",
     "  FAIL step 3 (line 7) expect-heap below 100\n    expected the heap in use below 100 bytes\n", "    got "},
};

// All rows go through one run, and each block is found by its file path, so the order in which
// scenarios are reported does not matter.
TEST(SweeprunE2e, EachExpectationFailsWithItsStepWhatWasExpectedAndTheConsole) {
    e2e::TempDir dir;
    std::vector<std::string> args{"-j", "8", "--junit", dir / "report.xml"};
    for (const Failing& f : FAILING)
        args.push_back(write(dir, f.name + ".yaml", "name: " + f.name + "\n" + SERVING + f.steps));
    Outcome r = sweeprun(args);
    // A failed expectation gives 1; 2 is kept for unreadable files and bad usage.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    for (const Failing& f : FAILING) {
        SCOPED_TRACE(f.name);
        const std::string file = dir / (f.name + ".yaml");
        const std::string b = block(r.out, file);
        const std::string head = file + ": " + f.name + "\n" + SERVING_LINES + f.report;
        EXPECT_EQ(b.substr(0, head.size()), head) << r.out;
        // Searching from the end of the head gives npos when the block is too short. The assertion
        // then leaves the test, which keeps the substr calls below from throwing on a start
        // position out of range.
        size_t console = b.find("    last console lines:\n", head.size());
        ASSERT_NE(console, std::string::npos) << b;
        if (!f.got.empty()) {
            EXPECT_EQ(b.substr(head.size(), f.got.size()), f.got) << b;
        }
        // The two waits in SERVING join here: the first text ends in "\n\r," and the second is
        // ".\r\n", so the console line after the newline is "\r,.\r\n", shown quoted and escaped.
        EXPECT_NE(b.find("      \"\\r,.\\r\\n\"\n", console), std::string::npos) << "the serving mark among the last lines\n" << b;
        EXPECT_EQ(b.substr(b.size() - 10), "\n  FAILED\n");
        // Searched in the whole output, since this summary line names the file again apart from
        // its block.
        EXPECT_NE(r.out.find("FAILED " + file + ": " + f.name + ": step "), std::string::npos) << r.out;
    }
    // The counts here and in the XML below are the number of rows in FAILING and must change with
    // it.
    EXPECT_NE(r.out.find("0 passed, 5 failed\n"), std::string::npos) << r.out;
    const std::string xml = e2e::read_file(dir / "report.xml");
    EXPECT_NE(xml.find("tests=\"5\" failures=\"5\""), std::string::npos) << xml;
    // The message sits in an attribute, so its quotes become &quot;. The escape stays spelled out
    // as backslash, x, 1, b, because XML 1.0 cannot hold the control character itself.
    EXPECT_NE(xml.find("<failure message=\"step 3 (line 7) wait-console &quot;never \\x1b[2J printed&quot;: expected the "
                       "console to show &quot;never \\x1b[2J printed&quot; within 1000 ms\">"),
              std::string::npos)
        << xml;
}

// The file itself is valid, so this counts as a failed scenario with status 1, not as an
// unreadable file with status 2.
TEST(SweeprunE2e, ANodeThatCannotStartFailsTheScenario) {
    e2e::TempDir dir;
    const std::string file = write(dir, "bad-node.yaml", "name: bad node\nnode: [--bogus]\nsteps: [{press: SW2}]\n");
    Outcome r = sweeprun({file});
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_EQ(r.out.rfind(file + ": bad node\n  FAIL the scenario could not start: the node did not start: sweepnode: ", 0), 0u)
        << r.out;
}

// Nothing runs while a file is unreadable: each fault is named, exit 2.
TEST(SweeprunE2e, UnreadableFilesAndBadUsageExitTwo) {
    e2e::TempDir dir;
    const std::string good = write(dir, "good.yaml", "name: good\nsteps: [{delay: 1s}]\n");
    const std::string bad = write(dir, "bad.yaml", "name: bad\nsteps:\n  - press: SW9\n");
    // The good file comes first, yet stdout must stay empty: every file has to be read before the
    // first scenario starts.
    Outcome r = sweeprun({good, bad, dir / "missing.yaml"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // Positions are line:column counted from 1: in "  - press: SW9" the value starts at column 12.
    // A file that cannot be opened has no position and reports 0:0.
    EXPECT_EQ(r.err, bad + ":3:12: the button must be SW2 or SW3, not 'SW9'\n" + dir / "missing.yaml" +
                         ":0:0: cannot be read\n");
    struct Usage {
        std::vector<std::string> args;
        const char* first;
    };
    // Rows with an option also pass the good file, so the option is the only thing wrong with
    // them.
    const Usage usages[] = {{{}, "sweeprun: no scenario FILE\n"},
                            {{"-j", "0", good}, "sweeprun: -j takes 1 to 64, not '0'\n"},
                            {{"--broker", "nowhere", good}, "sweeprun: --broker needs HOST:PORT\n"},
                            {{"--colour", good}, "sweeprun: unknown option --colour\n"}};
    for (const Usage& u : usages) {
        Outcome bad_usage = sweeprun(u.args);
        EXPECT_EQ(bad_usage.status, 2);
        // Only the start of stderr is compared, so more text may follow the first line.
        EXPECT_EQ(bad_usage.err.rfind(u.first, 0), 0u) << bad_usage.err;
    }
}

}  // namespace
