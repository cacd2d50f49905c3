// The real sweepnode against recordings of two jobs: the whole document and
// every step's averaged detector level must come out exactly as recorded, so
// no change to the drivers or the virtual front end moves a reading.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/e2e.h"
#include "tests/support/node_texts.h"

namespace {

const double SCALE = 20;
const double WAIT = 120;  // real seconds; generous for sanitizer builds
const std::string RECORDED = RECORDED_DIR;
using node_texts::DATA_TOPIC;
using node_texts::OWN_TOPIC;
using node_texts::SERVING;
const char* JOB_POSTED = "Published data to queue\n\r";

struct RecordedJob {
    const char* name;
    const char* request;
    std::vector<std::string> nodeArgs;
};

// The averages of the console's "ADC channel 1 convert result" lines, one a line.
std::string averages(const std::string& console) {
    const std::string key = "ADC channel 1 convert result (3125): ";
    std::string out;
    for (size_t at = console.find(key); at != std::string::npos; at = console.find(key, at + 1)) {
        const size_t from = at + key.size();
        out += console.substr(from, console.find(" uV\n\r", from) - from) + "\n";
    }
    return out;
}

// A recorded document, with this build's MAC text in place of the default
// build's that it was recorded with.
std::string recorded_document(const std::string& name) {
    std::string text = e2e::read_file(RECORDED + name + ".json");
    const std::string recorded = "\"mac_address\": \"" RECORDED_MAC_TEXT "\"";
    const size_t at = text.find(recorded);
    if (at != std::string::npos) text.replace(at, recorded.size(), "\"mac_address\": \"" + node_texts::MAC + "\"");
    return text;
}

class RecordedJobs : public testing::TestWithParam<RecordedJob> {};

TEST_P(RecordedJobs, ReadingsAreTheRecordedOnes) {
    const RecordedJob& job = GetParam();
    e2e::Broker broker;
    e2e::NodeProcess node(e2e::NodeProcess::args_for(broker, SCALE, job.nodeArgs));
    ASSERT_TRUE(node.wait_for(SERVING, WAIT)) << node.output();
    e2e::Peer peer(broker.port());
    ASSERT_TRUE(peer.subscribe(DATA_TOPIC));
    ASSERT_TRUE(peer.publish(OWN_TOPIC, job.request));
    auto document = peer.next(DATA_TOPIC, WAIT);
    ASSERT_TRUE(document) << node.output();
    EXPECT_EQ(document->payload, recorded_document(job.name));
    ASSERT_TRUE(node.wait_for(JOB_POSTED, WAIT));
    EXPECT_EQ(averages(node.output()), e2e::read_file(RECORDED + job.name + ".uv"));
}

INSTANTIATE_TEST_SUITE_P(
    TwoScenes, RecordedJobs,
    testing::Values(
        // The back end's example job on the built-in scene and seed.
        RecordedJob{"example_job",
                    R"({"command": "scan", "nsamples": 4096, "fmin": 100000000, "fmax": 200000000, "gain": 1})",
                    {}},
        // A wide sweep over every kind of feature, with grass and strong jitter.
        RecordedJob{"wide_job",
                    R"({"command": "scan", "nsamples": 4096, "fmin": 157000000, "fmax": 1100000000, "gain": 1})",
                    {"--rf-scene", RECORDED + "wide_scene.txt", "--rf-seed", "90210"}}),
    [](const testing::TestParamInfo<RecordedJob>& p) { return std::string(p.param.name); });

}  // namespace
