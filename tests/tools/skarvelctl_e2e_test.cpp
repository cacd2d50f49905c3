#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "json.h"
#include "tests/support/node_documents.h"
#include "requests.h"
#include "session.h"
#include "store.h"
#include "tests/support/e2e.h"
#include "tests/support/node_texts.h"

namespace {

// Real seconds for a step of the tool or the broker; generous for a loaded machine.
const double WAIT = 30;
const std::string kCommand = "skarvel/clients/command/" + node_texts::MAC;
const std::string kData = "skarvel/clients/data/" + node_texts::MAC;
// Compared byte for byte with the message sent for kScan. The gain of 1 is in it although no
// option sets one.
const std::string kRequest =
    "{\"command\": \"scan\", \"nsamples\": 16, \"fmin\": 100000000, \"fmax\": 200000000, \"gain\": 1}";
// 16 samples ask for 4 readings, which is what answer() holds.
const std::vector<std::string> kScan = {"scan", "--fmin", "100000000", "--fmax", "200000000",
                                        "--nsamples", "16"};

// A document that fits the job of kScan in span and count, so the tool takes it as the answer. The
// stamp tells one answer from another.
std::string answer(const std::string& stamp, const std::string& data = "-86.7, -inf, -78.6, -126.7") {
    return node_documents::periodogram(stamp, 100000000, 200000000, 4, data);
}

// A broker, a stand-in for the node on it, and a directory for files.
class CtlEndToEnd : public ::testing::Test {
protected:
    // Must stay before node, whose initializer needs the broker's port.
    e2e::Broker broker;
    e2e::Peer node{broker.port()};
    e2e::TempDir dir;

    void SetUp() override {
        ASSERT_TRUE(broker.running());
        ASSERT_TRUE(node.connected());
        // Subscribed before any tool runs, since a request published earlier would not reach the
        // client.
        ASSERT_TRUE(node.subscribe(kCommand));
    }

    // Puts the broker option before the command, where the tool takes its general options.
    std::vector<std::string> args(std::vector<std::string> more) {
        more.insert(more.begin(), {"--broker", broker.address()});
        return more;
    }

    // Starts skarvelctl scan; the node takes the request and answers with
    // each document in turn (retained, as the node publishes).
    e2e::ProgramResult scan(std::vector<std::string> extra, const std::vector<std::string>& answers) {
        extra.insert(extra.begin(), kScan.begin(), kScan.end());
        e2e::Process tool(e2e::skarvelctl_argv(args(extra)));
        // The documents are published only after the request has arrived, so they come as answers
        // and not as retained leftovers. A missing request shows up as "(none)" in the comparison.
        auto request = node.next(kCommand, WAIT);
        EXPECT_EQ(request ? request->payload : "(none)", kRequest);
        for (const std::string& doc : answers) EXPECT_TRUE(node.publish(kData, doc, 2, true));
        return tool.finish(WAIT);
    }
};

}  // namespace

TEST_F(CtlEndToEnd, ScanSavesTheNewDocumentByteForByteNotTheRetainedOne) {
    // The older document is on the broker before the tool subscribes, so it is delivered first and
    // marked retained. It fits the job as well; the file must still hold the later one.
    ASSERT_TRUE(node.publish(kData, answer("2017-07-03T09-05-07"), 2, true));
    std::string fresh = answer("2017-07-03T09-06-00");
    e2e::ProgramResult r = scan({"--out", dir / "scan.json"}, {fresh});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "wrote " + (dir / "scan.json") + ": 4 readings from 100000000 Hz to 200000000 Hz\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(e2e::read_file(dir / "scan.json"), fresh);
}

TEST_F(CtlEndToEnd, ScanWritesCsvSvgOrASummary) {
    e2e::ProgramResult r = scan({"--out", dir / "scan.csv"}, {answer("t1")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(e2e::read_file(dir / "scan.csv"),
              "frequency_hz,level_dbm\n100000000,-86.7\n125000000,-inf\n150000000,-78.6\n"
              "175000000,-126.7\n");

    r = scan({"--out", dir / "scan.svg"}, {answer("t2")});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string svg = e2e::read_file(dir / "scan.svg");
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find(">Periodogram from " + node_texts::MAC + " at t2</text>"), std::string::npos);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");

    r = scan({}, {answer("t3")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "periodogram from " + node_texts::MAC + " at t3\n"
              "span: 100000000 Hz to 200000000 Hz, 4 readings, step 25000000 Hz\n"
              "strongest: -78.6 dBm at 150000000 Hz\n");
}

TEST_F(CtlEndToEnd, ScanPassesOverAnotherJobsDocument) {
    std::string other = node_documents::periodogram("t0", 1000, 1999, 2, "-90.5, -91.5");
    e2e::ProgramResult r = scan({}, {other, answer("t1")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "skarvelctl: passing over a periodogram of another job (periodogram " + node_texts::MAC + " t0 "
              "1000-1999 Hz, 2 readings, strongest -90.5 dBm at 1000 Hz)\n");
    EXPECT_EQ(r.out.rfind("periodogram from " + node_texts::MAC + " at t1\n", 0), 0u);
}

TEST_F(CtlEndToEnd, ScanFailsOnABadDocument) {
    e2e::ProgramResult r = scan({"--out", dir / "scan.csv"}, {answer("t", "-86.7, abc, -78.6, -126.7")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "skarvelctl: bad periodogram from node " + node_texts::MAC + ": reading 1 is not a level: \" abc\"\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

TEST_F(CtlEndToEnd, ScanFailsWhenTheFileCannotBeWritten) {
    // The parent directory does not exist. The node has already done its sweep by the time the
    // tool fails.
    std::string path = dir / "missing/scan.csv";
    e2e::ProgramResult r = scan({"--out", path}, {answer("t")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "skarvelctl: cannot write " + path + ": No such file or directory\n");
    EXPECT_EQ(r.out, "");
}

TEST_F(CtlEndToEnd, ScanTimesOutWithoutAnAnswer) {
    ASSERT_TRUE(node.publish(kData, answer("old"), 2, true));  // retained: no answer
    e2e::ProgramResult r = scan({"--timeout", "0.5", "--out", dir / "scan.svg"}, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "skarvelctl: no periodogram from node " + node_texts::MAC + " within 0.5 s\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{});
}

TEST_F(CtlEndToEnd, ScanAddressesTheNamedNode) {
    // The id is given in capitals, and the tool lowers it for both the topic and its messages.
    ASSERT_TRUE(node.subscribe("skarvel/clients/command/0123456789ab"));
    e2e::ProgramResult r = e2e::run_skarvelctl(args({"scan", "--fmin", "1000", "--fmax", "1999", "--nsamples", "8",
                                    "--node", "0123456789AB", "--timeout", "0.2"}));
    EXPECT_EQ(r.err, "skarvelctl: no periodogram from node 0123456789ab within 0.2 s\n");
    auto request = node.next("skarvel/clients/command/0123456789ab", WAIT);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->payload,
              "{\"command\": \"scan\", \"nsamples\": 8, \"fmin\": 1000, \"fmax\": 1999, \"gain\": 1}");
    // The default node must not get the request too.
    EXPECT_EQ(node.pending(kCommand), 0u);
}

TEST_F(CtlEndToEnd, ScanFailsWhenTheBrokerGoes) {
    e2e::Process tool(e2e::skarvelctl_argv(args(kScan)));
    // Once the request is here the tool is connected and waiting for its answer, so stopping the
    // broker hits that wait and not the connecting.
    ASSERT_TRUE(node.next(kCommand, WAIT));
    broker.stop();
    const e2e::ProgramResult r = tool.finish(WAIT);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("skarvelctl: lost the connection to broker " + broker.address() + "\n"), std::string::npos)
        << r.err;
}

TEST_F(CtlEndToEnd, SetTimeSendsTheClockValueToEveryNode) {
    const std::string all = "skarvel/clients/command_to_all/";
    ASSERT_TRUE(node.subscribe(all));
    e2e::ProgramResult r = e2e::run_skarvelctl(args({"set-time", "--time", "Monday July 03 09:05:07 UTC 2017"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "sent the time \"Monday July 03 09:05:07 UTC 2017\" to every node\n");
    auto m = node.next(all, WAIT);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->payload, "{\"command\": \"set_time\", \"time\": \"Monday July 03 09:05:07 UTC 2017\"}");
    // A retained message would be handed to nodes that subscribe later, and they would set their
    // clocks to a time long past.
    EXPECT_FALSE(m->retain);

    r = e2e::run_skarvelctl(args({"set-time", "--now"}));
    EXPECT_EQ(r.status, 0) << r.err;
    m = node.next(all, WAIT);
    ASSERT_TRUE(m);
    std::string prefix = "{\"command\": \"set_time\", \"time\": \"";
    ASSERT_EQ(m->payload.rfind(prefix, 0), 0u) << m->payload;
    // Cuts the time out of the message: everything after the prefix except the closing quote and
    // brace, two characters.
    std::string value = m->payload.substr(prefix.size(), m->payload.size() - prefix.size() - 2);
    EXPECT_EQ(m->payload.substr(m->payload.size() - 2), "\"}");
    EXPECT_TRUE(skarvelctl::valid_time_text(value)) << value;
    std::time_t now = std::time(nullptr);
    std::tm utc;
    gmtime_r(&now, &utc);
    // tm_year counts from 1900. Just the zone and the year are compared, as the seconds may have
    // moved on since the tool read the clock.
    EXPECT_NE(value.find(" UTC " + std::to_string(utc.tm_year + 1900)), std::string::npos) << value;
}

TEST_F(CtlEndToEnd, WatchPrintsOneLinePerDocument) {
    const std::string announce = "skarvel/clients/announce/" + node_texts::MAC;
    ASSERT_TRUE(node.publish(announce, node_documents::kAnnounce, 2, true));
    e2e::Process watch(e2e::skarvelctl_argv(args({"watch", "--count", "3"})));
    ASSERT_TRUE(watch.out().wait_for("(retained)\n", WAIT)) << watch.err().text();
    ASSERT_TRUE(node.publish("skarvel/clients/data/" + node_texts::OTHER_MAC, answer("t1"), 2, true));
    ASSERT_TRUE(node.publish(kData, "{\"data\": 1}", 2, false));
    e2e::ProgramResult r = watch.finish(WAIT);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "announce " + node_texts::MAC + " PipitCrew ip 10.13.75.97 at 60.391263000000000,5.322054000000000 "
              "(retained)\n"
              "periodogram " + node_texts::OTHER_MAC + " t1 100000000-200000000 Hz, 4 readings, strongest -78.6 dBm at "
              "150000000 Hz\n"
              "periodogram " + node_texts::MAC + " invalid: no \"metadata\" object\n");
}

TEST_F(CtlEndToEnd, WatchJsonWritesOneObjectPerLine) {
    const std::string announce = "skarvel/clients/announce/" + node_texts::MAC;
    ASSERT_TRUE(node.publish(announce, node_documents::kAnnounce, 2, true));
    e2e::Process watch(e2e::skarvelctl_argv(args({"watch", "--json", "--count", "3"})));
    ASSERT_TRUE(watch.out().wait_for("}\n", WAIT)) << watch.err().text();
    ASSERT_TRUE(node.publish("skarvel/clients/data/" + node_texts::OTHER_MAC, answer("t1"), 2, true));
    ASSERT_TRUE(node.publish(kData, "{\"data\": 1}", 2, false));
    e2e::ProgramResult r = watch.finish(WAIT);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = {
        "{\"type\": \"announce\", \"node\": \"" + node_texts::MAC + "\", \"retained\": true, \"mac_address\": "
        "\"" + node_texts::MAC + "\", \"short_name\": \"PipitCrew\", \"ip\": \"10.13.75.97\", \"latitude\": "
        "60.391263000000000, \"longitude\": 5.322054000000000}",
        "{\"type\": \"periodogram\", \"node\": \"" + node_texts::OTHER_MAC + "\", \"retained\": false, \"timestamp\": \"t1\", "
        "\"mac_address\": \"" + node_texts::MAC + "\", \"fmin\": 100000000, \"fmax\": 200000000, \"step\": 25000000, "
        "\"levels\": [-86.7, null, -78.6, -126.7]}",
        "{\"type\": \"periodogram\", \"node\": \"" + node_texts::MAC + "\", \"retained\": false, \"error\": "
        "\"no \\\"metadata\\\" object\"}",
    };
    std::string joined;
    for (const std::string& line : lines) joined += line + "\n";
    EXPECT_EQ(r.out, joined);
    // Each line reads back as one object.
    for (const std::string& line : lines) {
        std::string error;
        std::optional<skarvelctl::json::Value> v = skarvelctl::json::parse(line, &error);
        ASSERT_TRUE(v) << error << ": " << line;
        EXPECT_EQ(v->kind, skarvelctl::json::Value::Kind::object);
        EXPECT_TRUE(v->member("type", skarvelctl::json::Value::Kind::string));
    }
}

TEST_F(CtlEndToEnd, WatchEndsCleanlyOnCtrlC) {
    ASSERT_TRUE(node.publish(kData, answer("t1"), 2, true));
    e2e::Process watch(e2e::skarvelctl_argv(args({"watch"})));
    // By now the tool has subscribed and is printing, so the signal meets it in its normal loop. A
    // watch without --count has no other end, hence status 0.
    ASSERT_TRUE(watch.out().wait_for("(retained)\n", WAIT)) << watch.err().text();
    watch.signal(SIGINT);
    e2e::ProgramResult r = watch.finish(WAIT);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

// Without --out or --db the rows go to stdout; a bad document is passed over.
TEST_F(CtlEndToEnd, MonitorWritesRowsToStdoutBehindTheTopicPrefix) {
    const std::string prefix = "site1/";
    ASSERT_TRUE(node.subscribe(prefix + kCommand));
    e2e::Process tool(e2e::skarvelctl_argv(args({"--topic-prefix", prefix, "monitor", "--fmin", "100000000", "--fmax",
                                           "200000000", "--nsamples", "16", "--count", "2", "--format", "rtl_power"})));
    const std::vector<std::string> answers[] = {{answer("t", "-86.7, -inf, -78.6, -126.7")},
                                                {"{}", answer("t", "-90.0, -90.0, -90.0, -90.0")}};
    for (const auto& docs : answers) {
        auto request = node.next(prefix + kCommand, WAIT);
        EXPECT_EQ(request ? request->payload : "(none)", kRequest);
        for (const std::string& doc : docs) EXPECT_TRUE(node.publish(prefix + kData, doc, 2, true));
    }
    e2e::ProgramResult r = tool.finish(WAIT);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "skarvelctl: passing over a bad periodogram from node " + node_texts::MAC + ": no \"metadata\" object\n");
    // Each row after its date and time (20 characters).
    size_t end = r.out.find('\n');
    ASSERT_NE(end, std::string::npos) << r.out;
    EXPECT_EQ(r.out.substr(20, end - 20) + r.out.substr(end + 21),
              ", 100000000, 200000000, 25000000.00, 3125, -86.7, -inf, -78.6, -126.7"
              ", 100000000, 200000000, 25000000.00, 3125, -90.0, -90.0, -90.0, -90.0\n");
    EXPECT_EQ(node.pending(kCommand), 0u);

    ASSERT_TRUE(node.subscribe(prefix + "skarvel/clients/command_to_all/"));
    r = e2e::run_skarvelctl(args({"set-time", "--topic-prefix", prefix, "--time", "Monday July 03 09:05:07 UTC 2017"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(node.next(prefix + "skarvel/clients/command_to_all/", WAIT));

    e2e::Process watch(e2e::skarvelctl_argv(args({"watch", "--count", "1", "--topic-prefix", prefix})));
    ASSERT_TRUE(watch.out().wait_for("(retained)\n", WAIT)) << watch.err().text();
    r = watch.finish(WAIT);
    EXPECT_EQ(r.out, "periodogram " + node_texts::MAC + " t 100000000-200000000 Hz, 4 readings, strongest -90 dBm at 100000000 Hz "
                     "(retained)\n");
}

// The node refuses, without a word, a job that comes while it finishes the
// last: a monitor sends a job unanswered for long beyond the node's pace
// again, and loses no sweep.
TEST_F(CtlEndToEnd, MonitorSendsARefusedJobAgain) {
    e2e::Process tool(e2e::skarvelctl_argv(args({"monitor", "--fmin", "100000000", "--fmax", "200000000",
                                                 "--nsamples", "16", "--count", "3", "--format", "rtl_power"})));
    // The first job of the first two sweeps is refused; the first refusal
    // waits out the first guess, the second one a bound learned from the
    // answers so far.
    int requests = 0, answered = 0;
    while (answered < 3) {
        auto request = node.next(kCommand, WAIT);
        ASSERT_TRUE(request) << tool.err().text();
        EXPECT_EQ(request->payload, kRequest);
        // Requests 1 and 3 are left unanswered. Request 2 answers the first sweep, 4 the second
        // and 5 the third, so three sweeps take five requests.
        if (++requests == 1 || requests == 3) continue;
        ASSERT_TRUE(node.publish(kData, answer("t"), 2, true));
        ++answered;
    }
    e2e::ProgramResult r = tool.finish(WAIT);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // rtl_power has no header line, so the newlines count the sweeps.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 3) << r.out;
}

// scan, monitor and export write their rows in the format asked for, to a
// file or (--out -) to stdout. An rtl_power row starts with the time of
// arrival; the store's sweep arrived 2017-07-03 09:05:07.
TEST_F(CtlEndToEnd, EveryCommandWritesTheRowsOfItsFormat) {
    const std::string db = dir / "s.sqlite";
    {
        std::string error;
        auto store = skarvelctl::Store::open(db, skarvelctl::Store::Access::write, &error);
        ASSERT_TRUE(store) << error;
        auto p = skarvelctl::parse_periodogram(answer("t"), &error);
        ASSERT_TRUE(p) << error;
        ASSERT_TRUE(store->add({node_texts::MAC, 1499072707, *p}, &error)) << error;
    }
    const std::string rtl_power = ", 100000000, 200000000, 25000000.00, 3125, -86.7, -inf, -78.6, -126.7";
    struct Case {
        std::vector<std::string> command;
        const char* format;
        std::string first_line;  // rtl_power: after the date and time, unless the store's
    };
    const std::vector<std::string> monitor = {"monitor", "--fmin", "100000000", "--fmax", "200000000",
                                              "--nsamples", "16", "--count", "1"};
    const std::vector<std::string> export_ = {"export", "--db", db};
    const Case cases[] = {
        {kScan, "table", "frequency_hz,level_dbm"},
        {kScan, "rtl_power", rtl_power},
        {monitor, "table", "time,frequency_hz,level_dbm"},
        {monitor, "rtl_power", rtl_power},
        {export_, "table", "time,frequency_hz,level_dbm"},
        {export_, "rtl_power", "2017-07-03, 09:05:07" + rtl_power},
    };
    for (const Case& c : cases) {
        for (const std::string& out : {dir / "rows.csv", std::string("-")}) {
            SCOPED_TRACE(c.command[0] + " " + c.format + " to " + out);
            std::vector<std::string> argv = c.command;
            argv.insert(argv.end(), {"--format", c.format, "--out", out});
            e2e::Process tool(e2e::skarvelctl_argv(args(argv)));
            if (c.command[0] != "export") {
                ASSERT_TRUE(node.next(kCommand, WAIT));
                ASSERT_TRUE(node.publish(kData, answer("t"), 2, true));
            }
            const int64_t before = std::time(nullptr);
            e2e::ProgramResult r = tool.finish(WAIT);
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            std::string text = out == "-" ? r.out : e2e::read_file(out);
            std::string line = text.substr(0, text.find('\n'));
            if (c.command[0] != "export" && c.format == std::string("rtl_power")) {
                std::tm t = {};
                ASSERT_GE(line.size(), 20u) << line;
                ASSERT_TRUE(strptime(line.substr(0, 20).c_str(), "%Y-%m-%d, %H:%M:%S", &t)) << line;
                EXPECT_LE(std::abs(timegm(&t) - before), 5) << line;
                line.erase(0, 20);
            }
            EXPECT_EQ(line, c.first_line);
            if (out != "-") {
                EXPECT_EQ(r.out.rfind("wrote " + out + ": ", 0), 0u) << r.out;
            }
        }
    }
    EXPECT_EQ(node.pending(kCommand), 0u);
}

// 65535 subscriptions use every message id once; the publish after them has
// the first id again, and only the broker's answer to it may end its wait.
TEST(CtlSession, AnAcknowledgementAnswersOneRequestOnly) {
    e2e::Broker broker;
    ASSERT_TRUE(broker.running());
    std::string error;
    auto session = skarvelctl::Session::open({"127.0.0.1", broker.port()}, &error);
    ASSERT_TRUE(session) << error;
    std::vector<std::string> topics;
    // MQTT message ids are 16 bits wide and never 0, which leaves 65535 of them.
    for (int i = 0; i < 65535; ++i) topics.push_back("t/" + std::to_string(i));
    ASSERT_TRUE(session->subscribe(topics, &error)) << error;
    // With the broker stopped nothing can acknowledge the publish. If the session took the earlier
    // answer to the same id for a new one, publish would wrongly report success.
    broker.stop();
    EXPECT_FALSE(session->publish(kCommand, "x", &error));
    EXPECT_EQ(error, "lost the connection to broker " + broker.address());
}

// Export writes one node's sweeps of one job; a choice of none or of several
// is one line that says what there is.
TEST(CtlExport, NamesTheSeriesWhenTheChoiceIsNotOne) {
    e2e::TempDir dir;
    const std::string db = dir / "s.sqlite";
    {
        std::string error;
        auto store = skarvelctl::Store::open(db, skarvelctl::Store::Access::write, &error);
        ASSERT_TRUE(store) << error;
        for (const std::string& node : {node_texts::MAC, node_texts::OTHER_MAC, node_texts::MAC}) {
            auto p = skarvelctl::parse_periodogram(node_documents::periodogram("t", 1000, 1999, 3, "-1.0, -2.0, -3.0"),
                                                   &error);
            ASSERT_TRUE(p) << error;
            ASSERT_TRUE(store->add({node, 1499072707, *p}, &error)) << error;
        }
    }
    struct Case { std::vector<std::string> choice; std::string err; };
    const Case cases[] = {
        {{}, "skarvelctl: the sweeps chosen are of 2 nodes or jobs: " + node_texts::MAC + " 1000-1999 Hz x 3 (2 sweeps), " +
             node_texts::OTHER_MAC + " 1000-1999 Hz x 3 (1 sweep); choose one with --since, --until or --node\n"},
        {{"--node", "aaaaaaaaaaaa"}, "skarvelctl: no sweep in store " + db + " matches\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"export", "--db", db, "--out", dir / "e.csv"};
        args.insert(args.end(), c.choice.begin(), c.choice.end());
        e2e::ProgramResult r = e2e::run_skarvelctl(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"s.sqlite"});
}

TEST(CtlProgram, ExitStatusAndMessages) {
    // A port where nothing listens, so connecting to it is refused at once.
    uint16_t port = e2e::free_port();
    struct Case { std::vector<std::string> args; int status; std::string out, err; };
    // Wrong usage gives status 2, a broker that cannot be reached gives 1. In each case standard
    // output stays empty and the reason is one line on standard error.
    Case cases[] = {
        {{"scan", "--fmin", "1"}, 2, "", "skarvelctl: scan: --fmin, --fmax and --nsamples are all required\n"},
        {{"launch"}, 2, "", "skarvelctl: unknown command 'launch'; try 'skarvelctl --help'\n"},
        {{"--broker", "127.0.0.1:" + std::to_string(port), "set-time"}, 1, "",
         "skarvelctl: cannot reach broker 127.0.0.1:" + std::to_string(port) + ": Connection refused\n"},
    };
    for (const Case& c : cases) {
        e2e::ProgramResult r = e2e::run_skarvelctl(c.args);
        EXPECT_EQ(r.status, c.status) << c.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // Help needs neither a broker nor the options a command otherwise requires, and it goes to
    // standard output.
    for (const char* command : {"scan", "set-time", "watch", "monitor", "export"}) {
        e2e::ProgramResult r = e2e::run_skarvelctl({command, "--help"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(std::string("usage: skarvelctl ") + command, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
}
