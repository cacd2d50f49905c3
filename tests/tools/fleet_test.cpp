// sweepfleet and skarvelctl nodes: what a fleet's files say, and a fleet of
// three real nodes on a real broker, killed, cut off and stopped.
#include <gtest/gtest.h>

#include <signal.h>

#include <cctype>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "json.h"
#include "nodes.h"
#include "plan.h"
#include "settings.h"
#include "tests/support/e2e.h"

namespace {

// Real seconds for a step; generous for a loaded machine.
const double WAIT = 60;
// What a node says once per connection made.
const std::string kServing = "Connection Success\n\r";

TEST(FleetPlan, EachNodeHasItsOwnIdentityPlaceSceneAndSeed) {
    // 300 nodes take the number past one octet: 300 is 0x12c, so the last MAC ends in 01:2c and
    // shows the carry into the fifth octet.
    const auto nodes = sweepfleet::plan(300, {"/s/a.scene", "/s/b.scene"}, "/w/city.world", "/f");
    ASSERT_EQ(300u, nodes.size());
    // Node 1 stands exactly at the build's place, so its coordinates can be compared with the
    // macros as text.
    EXPECT_EQ("# node 1 of a fleet, written by sweepfleet\n"
              "mac_text = 020000000001\n"
              "mac = 02:00:00:00:00:01\n"
              "latitude = " SKARVEL_LATITUDE "\n"
              "longitude = " SKARVEL_LONGITUDE "\n"
              "rf_scene = /s/a.scene\n"
              "rf_seed = 1\n"
              "rf_world = /w/city.world\n",
              sweepfleet::settings_text(nodes[0]));
    const sweepfleet::Node& last = nodes[299];
    EXPECT_EQ("02:00:00:00:01:2c", last.mac);
    EXPECT_EQ("02000000012c", last.mac_text);
    // Two scenes taken in turn put the second one at index 299, since 299 % 2 is 1.
    EXPECT_EQ("/s/b.scene", last.scene);
    EXPECT_EQ("/f/02000000012c.conf", last.settings);
    EXPECT_EQ("/f/02000000012c.console", last.console);
    // The maps are used as sets: 300 keys from 300 nodes mean that no place and no MAC text is
    // shared.
    std::map<std::string, int> places, texts;
    for (const auto& n : nodes) {
        ++places[n.latitude + "," + n.longitude];
        ++texts[n.mac_text];
        // Within about 4 km of the build's place, no sign of nothing.
        EXPECT_NEAR(std::stod(SKARVEL_LATITUDE), std::stod(n.latitude), 0.04) << n.number;
        // A latitude that starts with a minus sign but has the value 0, such as "-0.0", yields '-'
        // here and fails.
        EXPECT_NE('-', n.latitude[0] == '-' && std::stod(n.latitude) == 0 ? '-' : ' ');
    }
    EXPECT_EQ(300u, places.size());
    EXPECT_EQ(300u, texts.size());
    // A pid or panel that isn't known yet is shown as a dash, so the line keeps its number of
    // words, which listed() below relies on.
    EXPECT_EQ("020000000001 at " SKARVEL_LATITUDE "," SKARVEL_LONGITUDE " scene /s/a.scene pid - panel -",
              sweepfleet::node_line(nodes[0]));
}

TEST(FleetPlan, TheJsonQuotesPathsAndLeavesUnknownsNull) {
    // The folder name holds a quote, a backslash and a newline, the characters that would break
    // the JSON if paths were pasted in unescaped.
    auto nodes = sweepfleet::plan(1, {}, "", "/f\"\\\n");
    nodes[0].pid = 42;
    // Coordinates and numbers stand bare, while paths are quoted. The missing scene and world and
    // the unset panel become null, but the pid set above is written as 42.
    EXPECT_EQ("{\"broker\":\"127.0.0.1:1883\",\"nodes\":[\n"
              "{\"mac_text\":\"020000000001\",\"mac\":\"02:00:00:00:00:01\",\"latitude\":" SKARVEL_LATITUDE
              ",\"longitude\":" SKARVEL_LONGITUDE ",\"scene\":null,\"world\":null,\"seed\":1,\"pid\":42,\"panel\":null,"
              "\"settings\":\"/f\\\"\\\\\\u000a/020000000001.conf\",\"console\":\"/f\\\"\\\\\\u000a/020000000001.console\"}\n"
              "]}\n",
              sweepfleet::fleet_json("127.0.0.1:1883", nodes));
}

TEST(NodesList, ANodesTextsCannotActOnTheTerminal) {
    // The nodes go in with the higher MAC first; the map sorts its keys, so the expected texts
    // list 020000000001 first.
    std::map<std::string, skarvelctl::SeenNode> seen;
    // A last-seen time of 0 stands for no time: the lines say "retained" and the JSON says null.
    seen["020000000002"] = {{"", "Red\x1b[2Jfox", "", "1.5", "2 5"}, 0};
    seen["020000000001"] = {{"", "Pipit", "", "60.5", "5.25"}, 1499072707};
    // Fields are parted by spaces, so the space inside "2 5" is written as \x20; left as it is, it
    // would add a sixth field to the line. The escape character becomes visible text for the
    // terminal's sake.
    EXPECT_EQ("020000000001 Pipit 60.5 5.25 2017-07-03T09:05:07Z\n"
              "020000000002 Red\\x1b[2Jfox 1.5 2\\x205 retained\n",
              skarvelctl::nodes_lines(seen));
    EXPECT_EQ("{\"mac\":\"020000000001\",\"short_name\":\"Pipit\",\"latitude\":\"60.5\",\"longitude\":\"5.25\","
              "\"last_seen\":\"2017-07-03T09:05:07Z\"}\n"
              "{\"mac\":\"020000000002\",\"short_name\":\"Red\\u001b[2Jfox\",\"latitude\":\"1.5\",\"longitude\":\"2 5\","
              "\"last_seen\":null}\n",
              skarvelctl::nodes_json(seen));
    // No nodes give an empty text, not an empty array, because the output is one JSON object to a
    // line.
    EXPECT_EQ("", skarvelctl::nodes_json({}));
    // Read back as a consumer would, line by line. This works only while no object spreads over
    // two lines, and the parsed name must hold the raw escape character again.
    std::istringstream lines(skarvelctl::nodes_json(seen));
    std::vector<std::string> names;
    for (std::string line; std::getline(lines, line);) {
        std::string error;
        auto v = skarvelctl::json::parse(line, &error);
        ASSERT_TRUE(v) << error << ": " << line;
        names.push_back(v->member("short_name", skarvelctl::json::Value::Kind::string)->text);
    }
    EXPECT_EQ((std::vector<std::string>{"Pipit", "Red\x1b[2Jfox"}), names);
}

std::vector<std::string> fleet_argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv{SWEEPFLEET_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

TEST(FleetCommandLine, BadArgumentsAreRefusedWithExitTwo) {
    e2e::TempDir dir;
    const std::string usage = "Try 'sweepfleet --help'.\n";
    // The upper limit 16777215 is 0xffffff, the largest number three octets can hold. The last
    // case expects no usage hint: the option itself is well formed, but its file isn't a program.
    // It still ends with status 2.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, "sweepfleet: --count is needed\n" + usage},
        {{"--count", "0"}, "sweepfleet: --count must be a whole number from 1 to 16777215, not '0'\n" + usage},
        {{"--count", "2", "--revive", "soon"},
         "sweepfleet: --revive must be a number of seconds above 0, at most 1000000, not 'soon'\n" + usage},
        {{"--count", "2", "--scene", dir / "none.scene"},
         "sweepfleet: --scene '" + dir / "none.scene" + "' is not a readable file\n" + usage},
        {{"--count", "2", "--scene", "a\nb"},
         "sweepfleet: --scene must be a file name without control characters, not 'a\nb'\n" + usage},
        {{"--count", "2", "--panel"}, "sweepfleet: unknown option '--panel'\n" + usage},
        {{"--count", "2", "--node", dir / "none"},
         "sweepfleet: " + dir / "none" + " is not a program to run (--node names sweepnode)\n"},
    };
    for (const auto& c : cases) {
        e2e::ProgramResult r = e2e::Process(fleet_argv(c.args)).finish(WAIT);
        EXPECT_EQ(2, r.status) << r.err;
        EXPECT_EQ(c.err, r.err);
        EXPECT_EQ("", r.out);
    }
    // The paths named under this folder were only mentioned in the arguments, so the refused
    // commands must not have created them.
    EXPECT_TRUE(dir.entries().empty());
}

// One node's line: MAC text, place, scene, pid, panel.
struct Listed {
    std::string mac, place;
    // The process to signal or probe. It goes stale when the node is restarted, so a test that
    // kills a node has to read the list again.
    long pid = 0;
};

// Turns the fleet's printed lines back into records. A line that doesn't fit fails the test and is
// left out, so callers should check the count before they index. The text has to end in a whole
// line, since one cut short is a misfit too.
std::vector<Listed> listed(const std::string& text) {
    std::vector<Listed> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        Listed n;
        std::string pid;
        std::istringstream words(l);
        // A full line has nine words: MAC, at, place, scene, built-in, pid, number, panel, dash.
        // Words a shorter line lacks stay empty and fail the comparison.
        std::vector<std::string> w(9);
        for (std::string& word : w) words >> word;
        // "built-in" is expected because the fixture passes no --scene. The pid is checked to be
        // digits before std::stol sees it. eof() holds only if the ninth word ended the line, so a
        // tenth word or a trailing space is a misfit.
        const bool fit = w[0].size() == 12 && w[1] == "at" && w[3] == "scene" && w[4] == "built-in" &&
                         w[5] == "pid" && !w[6].empty() && w[6].find_first_not_of("0123456789") == std::string::npos &&
                         w[7] == "panel" && w[8] == "-" && words.eof();
        EXPECT_TRUE(fit) << l;
        if (fit) out.push_back({w[0], w[2], std::stol(w[6])});
    }
    return out;
}

// 2017-07-03T09:05:07Z
bool utc_text(const std::string& t) {
    // In the shape, d stands for a digit and the other characters must match as they are. Ranges
    // aren't checked, so month 99 would pass.
    const std::string shape = "dddd-dd-ddTdd:dd:ddZ";
    if (t.size() != shape.size()) return false;
    // The cast to unsigned char matters: isdigit() is undefined for a negative char, which a byte
    // above ASCII may be.
    for (size_t i = 0; i < t.size(); ++i)
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != shape[i]) return false;
    return true;
}

// Three nodes of one build on one broker, at a time scale.
class Fleet : public ::testing::Test {
protected:
    // Members are destroyed in reverse order, so the fleet goes first, while its broker and folder
    // still exist. Keep it declared last.
    e2e::Broker broker;
    e2e::TempDir dir;
    std::unique_ptr<e2e::Process> fleet;

    void SetUp() override {
        ASSERT_TRUE(broker.running());
        fleet = std::make_unique<e2e::Process>(fleet_argv(
            {"--count", "3", "--broker", broker.address(), "--time-scale", "20", "--revive", "2", "--dir", dir / "f"}));
        // Node 3 is the last to be listed. Seeing the start of its line isn't enough, because
        // listed() rejects a partial line, hence the wait for a line end too.
        ASSERT_TRUE(fleet->out().wait_for("020000000003 at ", WAIT)) << fleet->err().tail();
        ASSERT_TRUE(fleet->out().wait_for("\n", WAIT));
    }

    std::string console(const std::string& mac) { return e2e::read_file(dir / ("f/" + mac + ".console")); }

    // Waits until every node's console has said `text` once more than
    // `before` counted; what they have said now.
    std::map<std::string, size_t> each_said(const std::string& text, std::map<std::string, size_t> before = {}) {
        for (const char* mac : {"020000000001", "020000000002", "020000000003"}) {
            // With no earlier counts, before[mac] starts at 0 and one occurrence is enough; with a
            // count of 1 passed in, a second is needed. A timeout is recorded without ending the
            // loop, so the other nodes are still looked at.
            EXPECT_TRUE(e2e::poll_until([&] { return e2e::occurrences(console(mac), text) > before[mac]; }, WAIT))
                << mac << ": " << console(mac).substr(0, 4000);
            // Counted afresh, since the console may have grown after the poll succeeded. The map
            // is the function's own copy, so the caller's counts stay as they were.
            before[mac] = e2e::occurrences(console(mac), text);
        }
        return before;
    }

    e2e::ProgramResult scan(const std::string& mac) {
        // The run gets 90 seconds against the command's own --timeout of 60, so a silent node
        // should end in skarvelctl's message and not in a killed process.
        return e2e::run_skarvelctl({"--broker", broker.address(), "scan", "--node", mac, "--fmin", "100000000",
                                    "--fmax", "200000000", "--nsamples", "16", "--timeout", "60"},
                                   WAIT + 30);
    }
};

TEST_F(Fleet, NodesAreListedRestartedRevivedAndStopped) {
    // The steps below build on each other: scan counts add up in the consoles, and the kill
    // changes a pid that later checks use. Their order can't be changed freely.
    std::vector<Listed> nodes = listed(fleet->out().text());
    ASSERT_EQ(3u, nodes.size());
    EXPECT_EQ("020000000001", nodes[0].mac);
    EXPECT_EQ(SKARVEL_LATITUDE "," SKARVEL_LONGITUDE, nodes[0].place);
    EXPECT_EQ("020000000003", nodes[2].mac);
    const std::string head = "{\"broker\":\"" + broker.address() + "\",\"nodes\":[\n{\"mac_text\":\"020000000001\"";
    // Only the head of the file is compared, because further on it holds pids, which differ from
    // run to run.
    EXPECT_EQ(head, e2e::read_file(dir / "f/fleet.json").substr(0, head.size()));

    // The back end tells them apart: three MAC texts at three places.
    each_said(kServing);
    e2e::ProgramResult seen = e2e::run_skarvelctl({"--broker", broker.address(), "nodes", "--wait", "3"}, WAIT);
    EXPECT_EQ(0, seen.status) << seen.err;
    std::istringstream lines(seen.out);
    // The output is sorted by MAC, as the fleet's list is, so the two can be read side by side.
    for (const Listed& n : nodes) {
        std::string mac, name, lat, lon, when;
        lines >> mac >> name >> lat >> lon >> when;
        EXPECT_EQ(n.mac, mac);
        EXPECT_EQ(n.place, lat + "," + lon);
        // The word "retained" would fail here, so the back end must have a time for hearing the
        // node in this run.
        EXPECT_TRUE(utc_text(when)) << when;
    }

    // A scan to one node is answered by it alone.
    e2e::ProgramResult one = scan("020000000002");
    EXPECT_EQ(0, one.status) << one.err;
    EXPECT_NE(std::string::npos, one.out.find("020000000002")) << one.out;
    // These exact counts hold only because no scan was sent before this one; the --node all
    // commands must come later.
    EXPECT_EQ(1u, e2e::occurrences(console("020000000002"), "\"command\": \"scan\""));
    EXPECT_EQ(0u, e2e::occurrences(console("020000000001"), "\"command\": \"scan\""));
    EXPECT_EQ(0u, e2e::occurrences(console("020000000003"), "\"command\": \"scan\""));

    // --node all: each node's answer in a file of its own, as it came.
    e2e::ProgramResult all = e2e::run_skarvelctl(
        {"--broker", broker.address(), "scan", "--node", "all", "--wait", "2", "--fmin", "100000000", "--fmax",
         "200000000", "--nsamples", "16", "--out", dir / "all.json"},
        WAIT + 30);
    EXPECT_EQ(0, all.status) << all.err;
    e2e::ProgramResult rows = e2e::run_skarvelctl(
        {"--broker", broker.address(), "monitor", "--node", "all", "--wait", "2", "--count", "2", "--fmin",
         "100000000", "--fmax", "200000000", "--nsamples", "16", "--out", dir / "day.csv"},
        WAIT + 30);
    EXPECT_EQ(0, rows.status) << rows.err;
    for (const Listed& n : nodes) {
        const std::string doc = e2e::read_file(dir / ("all-" + n.mac + ".json"));
        EXPECT_NE(std::string::npos, doc.find("\"mac_address\": \"" + n.mac + "\"")) << doc;
        EXPECT_NE(std::string::npos, all.out.find("wrote " + dir / ("all-" + n.mac + ".json") + ": 4 readings from "
                                                  "100000000 Hz to 200000000 Hz\n")) << all.out;
        // Two sweeps of 4 readings make 8 lines, and one line more gives 9.
        EXPECT_EQ(9u, e2e::occurrences(e2e::read_file(dir / ("day-" + n.mac + ".csv")), "\n")) << n.mac;
        // A job goes again to a node slow to answer, so at least one more each.
        EXPECT_LE(3u, e2e::occurrences(console(n.mac), "\"command\": \"scan\"") - (n.mac == "020000000002"))
            << n.mac;
    }

    // A node killed is started anew and listed again.
    ASSERT_EQ(0, kill(pid_t(nodes[1].pid), SIGKILL));
    ASSERT_TRUE(fleet->err().wait_for("sweepfleet: node 020000000002 (pid " + std::to_string(nodes[1].pid) +
                                          ") ended by itself (killed by signal 9); restarting\n",
                                      WAIT));
    // The new pid isn't known yet, so the wait stops just before it, then goes on to a line end so
    // that listed() can read the number.
    ASSERT_TRUE(fleet->out().wait_for("020000000002 at " + nodes[1].place + " scene built-in pid ", WAIT));
    ASSERT_TRUE(fleet->out().wait_for("\n", WAIT));
    // The restarted node's line is the newest, hence back(). Storing it makes the checks below
    // probe the new process and not the dead one.
    nodes[1] = listed(fleet->out().text()).back();
    // Signal 0 sends nothing and only asks whether the process exists; a live one turns into 1 and
    // passes.
    EXPECT_NE(0, kill(pid_t(nodes[1].pid), 0) == 0 ? 1 : 0);

    // Ten seconds without a broker: each node gives up, SW3 brings it back.
    const auto connected = each_said(kServing);
    broker.stop();
    each_said("Connection to broker failed\n\r");
    sleep(10);
    broker.start();
    each_said(kServing, connected);
    for (const char* mac : {"020000000001", "020000000002", "020000000003"}) {
        // A greeting shows only that the node connected; a finished scan shows that it takes
        // commands and answers again.
        e2e::ProgramResult r = scan(mac);
        EXPECT_EQ(0, r.status) << mac << ": " << r.err << console(mac).substr(console(mac).size() > 6000 ? console(mac).size() - 6000 : 0);
    }

    fleet->signal(SIGTERM);
    EXPECT_EQ(0, fleet->wait(WAIT)) << fleet->err().tail();
    // Signal 0 still succeeds on a process that has ended but hasn't been reaped, so this asks for
    // both. For the second node it tests the pid of the restarted process.
    for (const Listed& n : nodes) EXPECT_NE(0, kill(pid_t(n.pid), 0)) << n.mac;
}

}  // namespace
