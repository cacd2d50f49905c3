/*
 * Runs run-node.sh as a child process and checks what it prints, what it passes to the node, its
 * exit status and what it leaves behind. In most tests a small shell program takes the node's
 * place and writes what it saw into files of a temporary directory, which the test reads once the
 * script has ended. The last test uses the real node and runs the scan command the script prints.
 * Brokers are checked from both sides: the node must reach one while it runs, and the script's own
 * must be gone afterwards.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/e2e.h"

namespace {

// Stands in for sweepnode: records its arguments and whether the broker
// they name answers, then ends with DUMMY_EXIT or waits to be interrupted.
const char* const kDummyNode = R"(#!/bin/sh
for a in "$@"; do echo "$a"; done >"$DUMMY_DIR/args"
broker=$2
if mosquitto_pub -h "${broker%:*}" -p "${broker##*:}" -q 1 -t probe -m x 2>/dev/null; then
  echo reachable; else echo unreachable; fi >"$DUMMY_DIR/broker"
echo "dummy node running"
if [ -n "${DUMMY_WAIT:-}" ]; then exec sleep 60; fi
exit "${DUMMY_EXIT:-0}"
)";

// Starts with a space because hint() puts it straight after the broker's address.
const char* const kScanHint =
    " scan --fmin 157000000 --fmax 1100000000 --nsamples 4096 --out scan.svg\n";

// A build directory holding the stand-in node, and a private TMPDIR.
class RunNodeScript : public ::testing::Test {
protected:
    e2e::TempDir dir;

    void SetUp() override {
        ASSERT_EQ(mkdir((dir / "build").c_str(), 0755), 0);
        ASSERT_EQ(mkdir((dir / "tmp").c_str(), 0755), 0);
        // The stream is a temporary, closed at the end of this statement, so the program is wholly
        // on disk before it is made executable and run.
        std::ofstream(dir / "build/sweepnode") << kDummyNode;
        ASSERT_EQ(chmod((dir / "build/sweepnode").c_str(), 0755), 0);
    }

    // The caller's entries come first, then the three directories. An entry is NAME=value or, as
    // with SKARVEL_BROKER in several tests, a bare name. The private TMPDIR lets a test see
    // whether the script left temporary files.
    std::vector<std::string> env(std::vector<std::string> more = {}) {
        more.insert(more.end(), {"SKARVEL_BUILD_DIR=" + (dir / "build"), "TMPDIR=" + (dir / "tmp"),
                                 "DUMMY_DIR=" + dir.path()});
        return more;
    }

    // Hands back the running process, so a test can either finish it at once or first wait for
    // output and send it a signal.
    std::unique_ptr<e2e::Process> script(std::vector<std::string> args, std::vector<std::string> env) {
        args.insert(args.begin(), {"/bin/sh", RUN_NODE_SCRIPT});
        return std::make_unique<e2e::Process>(args, env);
    }

    // The skarvelctl path is only compared as text; the build directory of these tests holds no
    // such program.
    std::string hint(const std::string& broker) {
        return "run-node.sh: scan with:\n" + (dir / "build/skarvelctl") + " --broker " + broker + kScanHint;
    }

    // The broker address the script announced for its own mosquitto.
    static std::string own_broker(const std::string& out) {
        const std::string lead = "run-node.sh: mosquitto listens on ";
        size_t at = out.find(lead), end = out.find(" until", at);
        return at == std::string::npos || end == std::string::npos
                   ? ""
                   : out.substr(at + lead.size(), end - at - lead.size());
    }

    // Uses just the port after the colon and tries to connect a client there. The client is gone
    // again when the function returns.
    static bool listening(const std::string& address) {
        e2e::Peer probe(uint16_t(std::stoi(address.substr(address.find(':') + 1))));
        return probe.connected();
    }
};

}  // namespace

// The node's status 3 must come through as the script's own. The script puts --broker and --panel
// 0 before the caller's arguments, and "two words" must arrive as one argument, which the
// one-line-per-argument file shows.
TEST_F(RunNodeScript, OwnBrokerServesTheNodeAndGoesWithIt) {
    e2e::ProgramResult r = script({"--time-scale", "10", "two words"}, env({"SKARVEL_BROKER", "DUMMY_EXIT=3"}))
                       ->finish(30);
    std::string broker = own_broker(r.out);
    ASSERT_NE(broker, "") << r.out << r.err;
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "run-node.sh: mosquitto listens on " + broker + " until the node ends\n" +
                         hint(broker) + "dummy node running\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(e2e::read_file(dir / "args"),
              "--broker\n" + broker + "\n--panel\n0\n--time-scale\n10\ntwo words\n");
    EXPECT_EQ(e2e::read_file(dir / "broker"), "reachable\n");
    // The script has ended by now, so a broker that still answered here would have outlived it.
    EXPECT_FALSE(listening(broker));
    EXPECT_EQ(e2e::TempDir::entries_of(dir / "tmp"), std::vector<std::string>{});
}

TEST_F(RunNodeScript, GivenBrokerIsUsedAndNoneStarted) {
    e2e::Broker broker;
    std::string at = broker.address();
    struct Case { std::vector<std::string> args, env; std::string panel; };
    // The broker may come from --broker in either spelling or from SKARVEL_BROKER, and the option
    // wins: "nowhere:1" in the environment is passed over. Whatever the form or order, the node
    // gets --broker and --panel first as separate words, then the rest. Without --panel its value
    // is 0.
    Case cases[] = {
        {{"--broker", at, "-x"}, {"SKARVEL_BROKER"}, "0"},
        {{"-x", "--broker=" + at}, {"SKARVEL_BROKER"}, "0"},
        {{"-x"}, {"SKARVEL_BROKER=" + at}, "0"},
        {{"--broker", at, "-x"}, {"SKARVEL_BROKER=nowhere:1"}, "0"},
        {{"--panel", "127.0.0.1:8080", "-x", "--broker", at}, {"SKARVEL_BROKER"}, "127.0.0.1:8080"},
        {{"-x", "--panel=9000"}, {"SKARVEL_BROKER=" + at}, "9000"},
    };
    for (const Case& c : cases) {
        e2e::ProgramResult r = script(c.args, env(c.env))->finish(30);
        EXPECT_EQ(r.status, 0) << r.err;
        // The output has no line about mosquitto, since the script starts none when a broker is
        // given.
        EXPECT_EQ(r.out, hint(at) + "dummy node running\n");
        EXPECT_EQ(e2e::read_file(dir / "args"), "--broker\n" + at + "\n--panel\n" + c.panel + "\n-x\n");
        EXPECT_EQ(e2e::read_file(dir / "broker"), "reachable\n");
        EXPECT_EQ(e2e::TempDir::entries_of(dir / "tmp"), std::vector<std::string>{});
    }
}

TEST_F(RunNodeScript, CtrlCEndsTheNodeAndItsBroker) {
    auto p = script({}, env({"SKARVEL_BROKER", "DUMMY_WAIT=1"}));
    ASSERT_TRUE(p->out().wait_for("dummy node running\n", 30)) << p->out().text() << p->err().text();
    std::string broker = own_broker(p->out().text());
    ASSERT_TRUE(listening(broker));
    // Kept for the check after wait(): the script's pid also serves as the number of its process
    // group.
    pid_t group = p->pid();
    p->signal(SIGINT);
    // 130 is the shell's status for an end by SIGINT, 128 + 2.
    EXPECT_EQ(p->wait(10), 130);
    EXPECT_FALSE(listening(broker));
    EXPECT_EQ(e2e::TempDir::entries_of(dir / "tmp"), std::vector<std::string>{});
    // Signal 0 is not delivered; kill only looks for members of the group. ESRCH means that none
    // is left, neither the node nor the broker.
    EXPECT_EQ(kill(-group, 0), -1) << "a process of the script outlived it";
    EXPECT_EQ(errno, ESRCH);
}

// A missing option value is a usage error with status 2, a missing node program a failure with
// status 1. The empty standard output in the last case shows that the script gave up before it
// announced a broker or a scan command.
TEST_F(RunNodeScript, RefusesWhatItCannotRun) {
    e2e::ProgramResult r = script({"--broker"}, env())->finish(10);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "run-node.sh: --broker needs HOST:PORT\n");
    r = script({"-x", "--panel"}, env())->finish(10);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "run-node.sh: --panel needs [HOST:]PORT\n");
    ASSERT_EQ(unlink((dir / "build/sweepnode").c_str()), 0);
    r = script({}, env({"SKARVEL_BROKER"}))->finish(10);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "run-node.sh: " + (dir / "build/sweepnode") + " is missing; build first (sh scripts/build.sh)\n");
    EXPECT_EQ(e2e::TempDir::entries_of(dir / "tmp"), std::vector<std::string>{});
}

// Every script's --help is its head comment, and it does nothing else: run-node.sh
// starts neither a broker nor the node.
TEST_F(RunNodeScript, EveryScriptsHelpIsItsHeadComment) {
    for (const char* name : {"bench.sh", "board-size.sh", "broker.sh", "build.sh", "fuzz.sh", "run-node.sh",
                             "setup.sh", "test.sh"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(SCRIPTS_DIR) + "/" + name;
        std::ifstream in(path);
        std::string line, comment;
        std::getline(in, line);  // #!/bin/sh
        // The head comment ends at the first line that does not start with #. One "# " is taken
        // off each line, or a lone "#" where no space follows, so a bare # becomes an empty line
        // and further indentation stays.
        while (std::getline(in, line) && line.rfind('#', 0) == 0)
            comment += line.substr(line.rfind("# ", 0) == 0 ? 2 : 1) + "\n";
        ASSERT_FALSE(comment.empty());
        for (const char* option : {"--help", "-h"}) {
            e2e::ProgramResult r = e2e::Process({"/bin/sh", path, option}, env()).finish(10);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, comment);
            EXPECT_EQ(r.err, "");
        }
    }
    EXPECT_EQ(e2e::TempDir::entries_of(dir / "tmp"), std::vector<std::string>{});
    EXPECT_FALSE(std::ifstream(dir / "args").good());
}

TEST(RunNodeScriptWithTheNode, PrintedCommandScansTheRealNode) {
    e2e::TempDir dir;
    // The directory of the skarvelctl binary under test, which must also hold the real sweepnode.
    std::string build = std::string(SKARVELCTL_PATH).substr(0, std::string(SKARVELCTL_PATH).rfind('/'));
    e2e::Process run({"/bin/sh", RUN_NODE_SCRIPT, "--time-scale", "20"},
                    {"SKARVEL_BUILD_DIR=" + build, "SKARVEL_BROKER", "TMPDIR=" + dir.path()});
    // The printed command is taken only after the node has subscribed; a scan request sent earlier
    // could find nobody listening.
    ASSERT_TRUE(run.out().wait_for("Client subscribed on skarvel/placeholder", 60)) << run.out().text();
    std::string out = run.out().text(), lead = "run-node.sh: scan with:\n";
    size_t at = out.find(lead);
    ASSERT_NE(at, std::string::npos) << out;
    at += lead.size();
    std::string command = out.substr(at, out.find('\n', at) - at);
    ASSERT_EQ(command.rfind(std::string(SKARVELCTL_PATH) + " --broker 127.0.0.1:", 0), 0u) << command;
    // The panel's address is the node's first line, on standard error.
    std::string err = run.err().text(), lead2 = "panel: http://127.0.0.1:";
    // Standard error must be this one line and nothing more: the fixed lead, at least one digit of
    // the port, then a slash and a newline.
    ASSERT_EQ(err.rfind(lead2, 0), 0u) << err;
    size_t digits = err.find_first_not_of("0123456789", lead2.size());
    ASSERT_GT(digits, lead2.size()) << err;
    EXPECT_EQ(err.substr(digits), "/\n");
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in panel = e2e::loopback(uint16_t(std::stoi(err.substr(lead2.size()))));
    EXPECT_EQ(connect(probe, (sockaddr*)&panel, sizeof(panel)), 0) << "the panel listens";
    close(probe);

    e2e::TempDir work;
    // The command writes scan.svg to a relative path, so it runs in a directory of its own. That
    // keeps the file out of the script's TMPDIR, which must be empty at the end.
    e2e::ProgramResult scan = e2e::Process({"/bin/sh", "-c", "cd '" + work.path() + "' && " + command}).finish(120);
    EXPECT_EQ(scan.status, 0) << scan.err;
    // 4096 samples give 1024 readings, four samples to a reading.
    EXPECT_EQ(scan.out, "wrote scan.svg: 1024 readings from 157000000 Hz to 1100000000 Hz\n");
    EXPECT_EQ(e2e::read_file(work / "scan.svg").rfind("<?xml", 0), 0u);

    run.signal(SIGINT);
    EXPECT_EQ(run.wait(20), 130);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}
