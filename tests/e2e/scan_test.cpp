// Scan jobs as a user runs them: skarvelctl against the real node, which
// sweeps the RF scene it was given.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/suite.h"
#include "tests/support/node_documents.h"
#include "tests/support/node_texts.h"

namespace {

using suite::csv_rows;
using suite::Row;
using suite::WAIT;

// The stamp the node forms from a set-time text such as
// "Monday July 03 09:05:07 UTC 2017".
std::string stamp_of(const std::string& time) {
    static const char* const months[] = {"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
    char month[16] = "";
    int day = 0, hour = 0, minute = 0, second = 0, year = 0;
    std::sscanf(time.c_str(), "%*s %15s %d %d:%d:%d %*s %d", month, &day, &hour, &minute, &second, &year);
    int number = 0;
    while (number < 12 && std::string(months[number]) != month) number++;
    char stamp[32];
    std::snprintf(stamp, sizeof(stamp), "%04d-%02d-%02dT%02d-%02d-%02d", year, number + 1, day, hour, minute,
                  second);
    return stamp;
}

// The readings text of a periodogram document.
std::string readings_of(const std::string& doc) {
    const std::string key = "\"data\": \"";
    size_t from = doc.find(key);
    if (from == std::string::npos) return "";
    from += key.size();
    return doc.substr(from, doc.find('"', from) - from);
}

// A scene file in `dir`: a 200 mV carrier at `mhz` over a 4 mV floor.
std::string one_carrier(const e2e::TempDir& dir, int mhz) {
    const std::string path = dir / "one.scene";
    std::ofstream(path) << "floor 4\ncarrier " << mhz << " 200\n";
    return path;
}

class ScanStory : public suite::NodeStory {};

}  // namespace

// One carrier at 612 MHz over a flat floor; the sweep steps 1 MHz from 600 MHz.
TEST_F(ScanStory, ToolScanOfASceneWithOneCarrierPeaksAtTheCarrier) {
    e2e::TempDir dir;
    start({"--rf-scene", one_carrier(dir, 612)});
    ASSERT_TRUE(serving());
    const std::vector<std::string> job = {"scan", "--fmin", "600000000", "--fmax", "619999999", "--nsamples", "80"};

    std::vector<std::string> args = job;
    args.insert(args.end(), {"--out", dir / "scan.csv"});
    e2e::ProgramResult r = ctl(args);
    ASSERT_EQ(r.status, 0) << r.err << node->console().tail();
    EXPECT_EQ(r.out, "wrote " + (dir / "scan.csv") + ": 20 readings from 600000000 Hz to 619999999 Hz\n");
    const std::string csv = e2e::read_file(dir / "scan.csv");
    EXPECT_EQ(csv.rfind("frequency_hz,level_dbm\n", 0), 0u) << csv;
    const std::vector<Row> rows = csv_rows(csv);
    ASSERT_EQ(rows.size(), 20u) << csv;
    for (size_t i = 0; i < rows.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].hz, 600000000 + (long)i * 1000000);
        // 200 mV at the carrier; a step away only the floor.
        if (i == 12) {
            EXPECT_NEAR(rows[i].dbm, -80.7, 0.2);
        } else {
            EXPECT_LT(rows[i].dbm, -110);
        }
    }

    args = job;
    args.insert(args.end(), {"--out", dir / "scan.svg"});
    r = ctl(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string svg = e2e::read_file(dir / "scan.svg");
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find(">Periodogram from " + node_texts::MAC + " at 0000-00-00T00-00-00</text>"), std::string::npos);
    EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
    // The broker may still be delivering to the back end when the tool is done.
    e2e::poll_until([&] { return backEnd.pending(suite::DATA_TOPIC) >= 2; }, WAIT);
    EXPECT_EQ(backEnd.pending(suite::DATA_TOPIC), 2u) << "each run of the tool, one document";
}

// The tool sends the current UTC time; the node takes it as its local time
// and stamps every later document with that moment, not the running clock.
TEST_F(ScanStory, SetTimeNowStampsTheNextScanWithTheTimeSent) {
    start();
    ASSERT_TRUE(serving());
    e2e::ProgramResult set = ctl({"set-time", "--now"});
    ASSERT_EQ(set.status, 0) << set.err;
    const std::string lead = "sent the time \"", end = "\" to every node\n";
    ASSERT_EQ(set.out.rfind(lead, 0), 0u) << set.out;
    const std::string time = set.out.substr(lead.size(), set.out.size() - lead.size() - end.size());
    const std::string stamp = stamp_of(time);
    ASSERT_TRUE(shows("\n\nSystem Time updated to " + stamp + "\n\r"));
    // Some kernel seconds on the node's clock.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));

    e2e::TempDir dir;
    e2e::ProgramResult scan = ctl({"scan", "--fmin", "430000000", "--fmax", "440000000", "--nsamples", "44", "--out",
                           dir / "scan.json"});
    ASSERT_EQ(scan.status, 0) << scan.err;
    const std::string doc = e2e::read_file(dir / "scan.json");
    EXPECT_EQ(doc, node_documents::periodogram(stamp, 430000000, 440000000, 11, readings_of(doc)));
}

// The board's timing on a slower clock: the first sweep lasts about 1.7 s,
// long enough for a second tool to reach the node while it runs and short
// enough for that tool to see its document before it gives up.
class BusyScanStory : public ScanStory {
protected:
    double scale() const override { return 4; }
};

// A second user's job while the first one sweeps is refused: that user's
// tool passes over the first job's document and times out; the first gets
// its plot, and the node takes the next job again.
TEST_F(BusyScanStory, AJobSentWhileOneSweepsIsRefusedAndTheNextIsTaken) {
    e2e::TempDir dir;
    start({"--hw-timing", "--rf-scene", one_carrier(dir, 350)});
    ASSERT_TRUE(serving());
    e2e::Process first(ctl_argv({"scan", "--fmin", "300000000", "--fmax", "399999999", "--nsamples", "400",
                                "--out", dir / "first.svg"}));
    ASSERT_TRUE(shows("About to scan..\n\n\r"));
    // Long enough for the first sweep to end on a loaded host.
    e2e::ProgramResult second = ctl({"scan", "--fmin", "500000000", "--fmax", "509999999", "--nsamples", "40",
                             "--timeout", "8"});
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.err,
              "skarvelctl: passing over a periodogram of another job (periodogram " + node_texts::MAC + " "
              "0000-00-00T00-00-00 300000000-399999999 Hz, 100 readings, strongest -80.7 dBm at 350000000 Hz)\n"
              "skarvelctl: no periodogram from node " + node_texts::MAC + " within 8 s\n");
    EXPECT_EQ(node->console().count("Ignoring scan request, one is in progress..\n\r"), 1u);
    e2e::ProgramResult done = first.finish(WAIT);
    EXPECT_EQ(done.status, 0) << done.err;
    EXPECT_EQ(done.out, "wrote " + (dir / "first.svg") + ": 100 readings from 300000000 Hz to 399999999 Hz\n");

    e2e::ProgramResult next = ctl({"scan", "--fmin", "500000000", "--fmax", "509999999", "--nsamples", "40"});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.out.rfind("periodogram from " + node_texts::MAC + " at 0000-00-00T00-00-00\n"
                             "span: 500000000 Hz to 509999999 Hz, 10 readings, step 1000000 Hz\n",
                             0),
              0u)
        << next.out;
    EXPECT_EQ(node->console().count("About to scan..\n\n\r"), 2u);
}
