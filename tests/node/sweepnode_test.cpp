/*
 * Runs the node as its own process, usually against a broker started in the same test, and judges
 * it by console text, exit status, published data and trace file. Tests that need a working node
 * wait for SERVING first, then press buttons, stop the broker, publish jobs or send a signal. The
 * broker is declared before the node whose arguments are built from it, so it also outlives the
 * node. Waits that later steps depend on use ASSERT and end the test.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/node_texts.h"

namespace {

using namespace node_texts;

const double SCALE = 20;
const double WAIT = 30;  // real seconds; generous for sanitizer builds

// Each of `parts` follows the previous one in `text`.
::testing::AssertionResult in_order(const std::string& text, const std::vector<std::string>& parts) {
    // `at` moves past the end of each match, so matches can't overlap and a repeated part needs an
    // occurrence of its own. In "abab" the parts "ab", "ab" take it from 0 to 2 to 4; a third "ab"
    // would be missing after 4.
    size_t at = 0;
    for (const std::string& part : parts) {
        size_t found = text.find(part, at);
        if (found == std::string::npos) return ::testing::AssertionFailure() << "missing after " << at << ": " << part;
        at = found + part.size();
    }
    return ::testing::AssertionSuccess();
}

TEST(Sweepnode, HelpExitsZero) {
    e2e::NodeProcess node({"--help"});
    EXPECT_EQ(node.wait(WAIT), 0);
    EXPECT_TRUE(node.console().wait_for("Usage: sweepnode [OPTION]...\n", WAIT));
    EXPECT_TRUE(node.console().wait_for("--time-scale N", WAIT));
    EXPECT_TRUE(node.console().wait_for("  -h, --help             show this help and exit\n", WAIT));
}

TEST(Sweepnode, BadCommandLinesExitTwoWithOneLine) {
    e2e::Broker taken;  // listens on the port the panel asks for
    // The last case builds its line from the port of `taken`, so the broker has to listen before
    // the table is made and until the loop ends. 98 is the errno Linux gives for an address in
    // use.
    const struct {
        std::vector<std::string> args;
        std::string line;
    } cases[] = {
        {{"--frobnicate"}, "sweepnode: unknown option '--frobnicate' (see sweepnode --help)\n"},
        {{"--heap", "lots"},
         "sweepnode: --heap must be a whole number of bytes from 1 to 1073741824, not 'lots' (see "
         "sweepnode --help)\n"},
        {{"--trace", "/nonexistent/dir/t.jsonl"},
         "sweepnode: cannot write the trace file '/nonexistent/dir/t.jsonl' (see sweepnode --help)\n"},
        {{"--vcd", "/nonexistent/dir/b.vcd"},
         "sweepnode: cannot write the signal dump '/nonexistent/dir/b.vcd' (see sweepnode --help)\n"},
        {{"--panel", std::to_string(taken.port())},
         "sweepnode: cannot serve the panel on 127.0.0.1:" + std::to_string(taken.port()) + ": cannot bind to 127.0.0.1:" +
             std::to_string(taken.port()) + ": 98 (Address already in use) (see sweepnode --help)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const e2e::ProgramResult r = e2e::NodeProcess(c.args).finish(WAIT);
        // The comparisons are exact: status 2 tells a refused command line from a normal stop with
        // 0, and neither a second error line nor normal output may appear.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, c.line);
        EXPECT_EQ(r.out, "");
    }
}

TEST(Sweepnode, StartUpLinesComeInOrder) {
    e2e::Broker broker;
    e2e::NodeProcess node(e2e::NodeProcess::args_for(broker, SCALE));
    ASSERT_TRUE(node.wait_for("Client subscribed on skarvel/placeholder\n\r,", WAIT)) << node.output();
    ASSERT_TRUE(node.wait_for(SERVING, WAIT));
    const std::string stars = "\t\t " + std::string(49, '*') + "\n\r";
    EXPECT_EQ(node.output().rfind("Current time: ", 0), 0u);
    // Other output may stand between these parts. The eight checksums add up to the total on their
    // line, 714 + 392 + 707 + 1679 + 239 + 481 + 225 + 570 = 5007, so a change to one changes
    // both.
    EXPECT_TRUE(in_order(node.output(), {
        "\n\n\rInitializing PLL...\n\n\r",
        "Checksum echo: Checksums:\n\n\r",
        "Checksum echo: 714 392 707 1679 239 481 225 570 Total: 5007\r\n\n\n\r",
        "PLL Tuned to ",
        "\n\r\n\r\t============================================\n\r\t   Skarvel Demo Example Ver: 1.0.0",
        "\t MAC address: 98:84:e3:f6:64:3f\n\r",
        "\n\n\n\r" + stars + "\t\t    CC3220 Skarvel Demo Application       \n\r" + stars + "\n\n\n\r",
        "Device has connected to LabAP\n\r",
        "Client subscribed on skarvel/clients/command_to_all/\n\r,",
        "Client subscribed on skarvel/placeholder\n\r,",
        SERVING,
    }));
    // The main thread waits on the client start with one dot per second;
    // the client's lines come between its dots, nothing else.
    const std::string out = node.output();
    // The expected block is the address line followed by the shared list of subscription lines.
    // The search starts where the address line is found, so earlier output plays no part in it.
    std::vector<std::string> start = {"Device IP Address is 127.0.0.1 \n\r\n\r"};
    start.insert(start.end(), node_texts::SUBSCRIBED_LINES.begin(), node_texts::SUBSCRIBED_LINES.end());
    EXPECT_NE(e2e::lines_end(out, out.find(start[0]), start, node_texts::START_DOT), std::string::npos) << out;
}

// SW3 and a lost broker both end the cycle; the restart count goes on.
TEST(Sweepnode, RestartsCountAcrossCycles) {
    e2e::Broker broker;
    e2e::NodeProcess node(e2e::NodeProcess::args_for(broker, SCALE));
    ASSERT_TRUE(node.wait_for(SERVING, WAIT)) << node.output();
    node.press_sw3();
    ASSERT_TRUE(node.wait_for(STOPPING, WAIT)) << node.output();
    ASSERT_TRUE(node.wait_for("\n\r Client Stop completed\r\n" + reopen(1), WAIT));
    ASSERT_TRUE(node.wait_for("CC3220 Skarvel Demo Application", WAIT));
    ASSERT_TRUE(node.wait_for(SERVING, WAIT)) << node.output();

    // No button is pressed here: the lost broker alone has to end the cycle. It is still down at
    // the second restart, so the connect fails, yet the node goes on to SERVING.
    broker.stop();
    ASSERT_TRUE(node.wait_for(STOPPING, WAIT)) << node.output();
    ASSERT_TRUE(node.wait_for(reopen(2), WAIT));
    ASSERT_TRUE(node.wait_for("Connection to broker failed\n\r", WAIT)) << node.output();
    ASSERT_TRUE(node.wait_for(SERVING, WAIT)) << node.output();
    // The broker must be back before the press, or the third cycle would fail to connect as well
    // and its subscription line would not come.
    broker.start();
    node.press_sw3();  // the cycle after a failed connect only ends on request
    ASSERT_TRUE(node.wait_for(reopen(3), WAIT)) << node.output();
    ASSERT_TRUE(node.wait_for("Client subscribed on skarvel/placeholder\n\r,", WAIT)) << node.output();
}

// Publishes the scan `job` until the node shows `verdict`: the main thread
// writes the verdict on a job before it lets the job go, and a job that
// comes in between is refused as one in progress.
::testing::AssertionResult taken(e2e::Peer& peer, e2e::NodeProcess& node, const std::string& job,
                                 const std::string& verdict) {
    const std::string refused = "Ignoring scan request, one is in progress..\n\r";
    // Counted once, before the first publish, so that the same verdict on an earlier job isn't
    // taken for this one, while a verdict on any of the tries counts.
    const size_t verdicts = node.console().count(verdict);
    // A refusal ends the wait early and the job is published again. Ten tries without any answer
    // take about 10 * 30 = 300 real seconds before the failure is reported.
    for (int tries = 0; tries < 10; tries++) {
        const size_t refusals = node.console().count(refused);
        if (!peer.publish(OWN_TOPIC, job)) return ::testing::AssertionFailure() << job;
        auto judged = [&] { return node.console().count(verdict) > verdicts; };
        e2e::poll_until([&] { return judged() || node.console().count(refused) > refusals; }, WAIT);
        if (judged() && node.wait_for(verdict, WAIT)) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "no " << verdict << " after " << job << "\n" << node.output();
}

TEST(Sweepnode, ScanJobsRunOnlyWhenComplete) {
    e2e::Broker broker;
    e2e::NodeProcess node(e2e::NodeProcess::args_for(broker, SCALE));
    ASSERT_TRUE(node.wait_for(SERVING, WAIT)) << node.output();
    e2e::Peer peer(broker.port());
    ASSERT_TRUE(peer.subscribe(DATA_TOPIC));

    // The first job lacks nsamples, the second gives it as 0. Each has its own message, and the
    // count below shows that neither started a sweep.
    ASSERT_TRUE(taken(peer, node, R"({"command": "scan", "fmin": 100000000, "fmax": 110000000, "x": 0})",
                      "Scan received without n_samples value, canceling...\n\n\r"));
    ASSERT_TRUE(taken(peer, node, R"({"command": "scan", "nsamples": 0, "fmin": 100000000, "fmax": 110000000, "x": 0})",
                      "Zero freq value received!\n\n\r"));
    EXPECT_EQ(node.console().count("About to scan..\n\n\r"), 0u);

    // The flag was cleared: the next job is accepted and swept.
    ASSERT_TRUE(taken(peer, node,
                      R"({"command": "scan", "nsamples": 40, "fmin": 100000000, "fmax": 110000000, "x": 0})",
                      "About to scan..\n\n\r"));
    auto document = peer.next(DATA_TOPIC, WAIT);
    ASSERT_TRUE(document.has_value());
    EXPECT_NE(document->payload.find("periodogram"), std::string::npos);
}

TEST(Sweepnode, ButtonsAndLightsAreTraced) {
    e2e::Broker broker;
    e2e::TempDir dir;
    const std::string path = dir / "trace.jsonl";
    e2e::NodeProcess node(e2e::NodeProcess::args_for(broker, SCALE, {"--trace", path}));
    ASSERT_TRUE(node.wait_for(SERVING, WAIT)) << node.output();
    node.press_sw2();
    ASSERT_TRUE(node.wait_for("\n\r CC3200 Publishes the following message \n\r", WAIT));
    node.signal(SIGTERM);
    EXPECT_EQ(node.wait(WAIT), 0);
    // Read only after the process has ended, when it can add nothing more to the file.
    std::string trace = e2e::read_file(path);
    // The closing brace in these patterns makes the value the last field and ends the number, so
    // level 1 can't match a level of 10.
    EXPECT_NE(trace.find(R"("ev":"button","index":0})"), std::string::npos);
    EXPECT_NE(trace.find(R"("ev":"gpio","index":4,"level":1})"), std::string::npos);
    EXPECT_NE(trace.find(R"("ev":"spi","frame":"0E00029A"})"), std::string::npos);
}

TEST(Sweepnode, StopSignalsEndTheNodeCleanly) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        e2e::Broker broker;
        e2e::NodeProcess node(e2e::NodeProcess::args_for(broker, SCALE));
        ASSERT_TRUE(node.wait_for(SERVING, WAIT)) << node.output();
        node.signal(sig);
        EXPECT_EQ(node.wait(WAIT), 0);
    }
}

// On a terminal the console is raw: line ends pass unchanged and only the
// firmware echoes what the operator types.
TEST(Sweepnode, TerminalIsRawWithoutEcho) {
    e2e::NodeProcess node({"--time-scale", "40", "--no-ap"}, e2e::Input::terminal);
    // A terminal that turned \n into \r\n would break up the run \n\n\r, so finding it shows that
    // line ends pass unchanged.
    ASSERT_TRUE(node.wait_for("Initializing PLL...\n\n\r", WAIT)) << node.output();
    ASSERT_TRUE(node.wait_for("Please enter the AP(open) SSID name # ", WAIT)) << node.output();
    node.send("ab");
    ASSERT_TRUE(node.wait_for("ab", WAIT));
    node.send("\b");
    ASSERT_TRUE(node.wait_for("\b \b", WAIT));
    node.signal(SIGINT);
    EXPECT_EQ(node.wait(WAIT), 0);
    std::string output = node.output();
    // 12 is the length of "SSID name # ", so `typed` starts right after the prompt. The erase is
    // echoed as back, space, back; an echo by the terminal too would add characters.
    std::string typed = output.substr(output.rfind("SSID name # ") + 12);
    EXPECT_EQ(typed, "ab\b \b");
}

}  // namespace
