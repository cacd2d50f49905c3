// The real sweepnode: its synthesizer start-up on the trace, and scan jobs
// through a real broker answered with the periodogram of the RF scene.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/json_reader.h"
#include "tests/support/node_texts.h"

namespace {

// Passed to both ways of building the node's arguments, so every served or brokerless run here
// uses the same value.
const double SCALE = 20;
const double WAIT = 60;  // real seconds; generous for sanitizer builds
using node_texts::DATA_TOPIC;
using node_texts::OWN_TOPIC;
using node_texts::SERVING;

// The frames of the trace's "spi" events, in order.
std::vector<std::string> traced_frames(const std::string& trace) {
    std::vector<std::string> frames;
    const std::string key = "\"ev\":\"spi\",\"frame\":\"";
    // The search resumes one character past the start of the last match, so each event is found
    // once; the eight characters after the key are one 32-bit frame in hex.
    for (size_t at = trace.find(key); at != std::string::npos; at = trace.find(key, at + 1))
        frames.push_back(trace.substr(at + key.size(), 8));
    return frames;
}

using skarvelctl::json::Value;

// Splits the data string at each comma and space: "-110, -81.6" gives -110 from offset 0, then
// resumes at 6. An empty string gives an empty vector, and a piece that does not start with a
// number makes std::stod throw.
std::vector<double> levels(const Value& doc) {
    std::vector<double> out;
    const std::string& d = doc.member("data")->text;
    for (size_t at = 0; at < d.size();) {
        out.push_back(std::stod(d.substr(at)));
        const size_t comma = d.find(", ", at);
        at = comma == std::string::npos ? d.size() : comma + 2;
    }
    return out;
}

// Runs one scan job on a node served by `broker` and returns its document.
Value scan(e2e::Broker& broker, e2e::NodeProcess& node, const std::string& request) {
    // The node must be serving, and the peer subscribed, before the request goes out, or a message
    // could pass with nobody there to receive it.
    EXPECT_TRUE(node.wait_for(SERVING, WAIT)) << node.output();
    e2e::Peer peer(broker.port());
    EXPECT_TRUE(peer.subscribe(DATA_TOPIC));
    EXPECT_TRUE(peer.publish(OWN_TOPIC, request));
    auto message = peer.next(DATA_TOPIC, WAIT);
    if (!message) {
        // The empty value lets the caller's check of the document's kind end the test; a helper
        // that returns a value cannot use the ASSERT macros.
        ADD_FAILURE() << "no document\n" << node.output();
        return Value{};
    }
    EXPECT_EQ(message->qos, 2);
    return e2e::parse_json(message->payload);
}

}  // namespace

// Without a broker the node still programs the synthesizer: the start-up
// table, then 750 MHz.
TEST(ScanEndToEnd, StartUpProgramsTheSynthesizer) {
    e2e::TempDir dir;
    const std::string trace = dir / "trace.jsonl";
    e2e::NodeProcess node(
        e2e::NodeProcess::args_for("127.0.0.1:" + std::to_string(e2e::free_port()), SCALE, {"--trace", trace}));
    ASSERT_TRUE(node.wait_for("Checksum echo: Checksums:\n\n\r"
                              "Checksum echo: 714 392 707 1679 239 481 225 570 Total: 5007\r\n\n\n\r"
                              "PLL Tuned to 640.000000\n\r",
                              WAIT))
        << node.output();
    // Each word holds the register in its top seven bits and the data shifted up by one: 0E00029A
    // is register 7 with data 14D. The table makes 37 frames, the tuning 14.
    const std::vector<std::string> expected = {
        "0E00029A", "18000000", "18000000", "0014F2EA", "02000004", "04000002", "060000F0", "0A002C50",
        "0A00C140", "0A000000", "0C061E94", "0E00429A", "11837DFE", "12A8FFFE", "1400408E", "160F8042",
        "18000000", "1A000000", "1C000000", "1E000182", "20000164", "22100004", "24000006", "260024B2",
        "08000000", "18000000", "18000000", "18000000", "04000002", "0A005130", "0A000000", "060000F0",
        "0A000000", "0A000000", "18000000", "0A00CC20", "18000000",
        // 750 MHz
        "18000000", "0A00C420", "0A004200", "12A8FFFE", "18000000", "0C061E94", "0C061E94", "04000002",
        "0A005130", "0A000000", "060000CC", "0A000000", "08CCCD00", "18000000"};
    std::vector<std::string> frames;
    // This read races with the node's writing, so it only waits for enough frames; the comparison
    // reads the file again after the kill, where a surplus frame fails too.
    e2e::poll_until([&] { return (frames = traced_frames(e2e::read_file(trace))).size() >= expected.size(); }, WAIT);
    node.kill();
    EXPECT_EQ(traced_frames(e2e::read_file(trace)), expected);
}

// The built-in scene's strong carrier at 434 MHz peaks at its reading.
TEST(ScanEndToEnd, ScanJobPublishesThePeriodogram) {
    e2e::Broker broker;
    e2e::NodeProcess node(e2e::NodeProcess::args_for(broker, SCALE));
    const Value doc =
        scan(broker, node, R"({"scan": 1, "fmin": 430000000, "fmax": 440000000, "nsamples": 44})");
    ASSERT_EQ(doc.kind, Value::Kind::object);
    const Value* meta = doc.member("metadata");
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->member("xcount")->text, "11");
    EXPECT_EQ(meta->member("xstart")->text, "430000000");
    EXPECT_EQ(doc.member("center_frequency")->text, "440000000");
    const std::vector<double> l = levels(doc);
    ASSERT_EQ(l.size(), 11u);
    // Step 909091 Hz: reading 5 is tuned to 434 MHz.
    EXPECT_EQ(std::max_element(l.begin(), l.end()) - l.begin(), 5);
    EXPECT_NEAR(l[5], -81.6, 0.5);
    // Readings 4 and 6, tuned to 433 and 435 MHz beside the carrier, are left out of this bound;
    // only the peak check covers them.
    for (int i : {0, 1, 2, 3, 7, 8, 9, 10}) EXPECT_LT(l[i], -110) << i;
    EXPECT_TRUE(node.wait_for("Published data to queue\n\r", WAIT));
}

TEST(ScanEndToEnd, SceneFileShapesTheSpectrum) {
    e2e::TempDir dir;
    const std::string path = dir / "scene.txt";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // node opens it.
    std::ofstream(path) << "# one wide plateau\nfloor 10\nplateau 999.5 1002.5 100\n";
    e2e::Broker broker;
    e2e::NodeProcess node(e2e::NodeProcess::args_for(broker, SCALE, {"--rf-scene", path}));
    const Value doc =
        scan(broker, node, R"({"scan": 1, "fmin": 998000000, "fmax": 1004999999, "nsamples": 28})");
    ASSERT_EQ(doc.kind, Value::Kind::object);
    const std::vector<double> l = levels(doc);
    ASSERT_EQ(l.size(), 7u);
    // 28 samples make 7 readings 1 MHz apart from 998 MHz, so 1000, 1001 and 1002 MHz, indices 2
    // to 4, lie on the plateau. Ten times the floor is 20 dB more.
    for (int i = 0; i < 7; i++) EXPECT_NEAR(l[i], i >= 2 && i <= 4 ? -86.7 : -106.7, 0.2) << i;
}

TEST(ScanEndToEnd, UnreadableSceneFileStopsTheProgram) {
    e2e::TempDir dir;
    const std::string path = dir / "missing.txt";
    const e2e::ProgramResult r = e2e::NodeProcess({"--rf-scene", path}).finish(WAIT);
    EXPECT_EQ(r.status, 2);
    // The whole error text is compared, so any further line on standard error fails the test.
    EXPECT_EQ(r.err, "sweepnode: --rf-scene " + path + ": cannot read " + path + "\n");
}
