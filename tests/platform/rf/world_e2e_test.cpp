// Two nodes of one build in one world: each hears the world's emitter from
// the place its settings file gives it.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "document.h"
#include "tests/support/e2e.h"

namespace {

using namespace node_texts;

const double SCALE = 20;
const double WAIT = 30;  // real seconds; generous for sanitizer builds
constexpr double KM = 1 / 111.19492664455874;  // degrees of latitude

// 1 km and 10 km due north of a carrier with the exponent 2: 20 dB apart.
TEST(WorldEndToEnd, NodesTenTimesFartherHearTheCarrier20dBLower) {
    e2e::Broker broker;
    e2e::TempDir dir;
    std::ofstream(dir / "one.world") << "# one carrier, nothing else\nemitter carrier 1000 12 at 0 0\n";
    const std::vector<std::string> macTexts = {"020000000001", "020000000002"};
    const double kilometres[] = {1, 10};
    std::vector<std::unique_ptr<e2e::NodeProcess>> nodes;
    for (size_t i = 0; i < macTexts.size(); i++) {
        const std::string path = dir / (macTexts[i] + ".conf");
        std::ofstream(path) << "mac_text = " << macTexts[i] << "\nmac = 02:00:00:00:00:0" << i + 1
                            << "\nlatitude = " << std::to_string(kilometres[i] * KM) << "\nlongitude = 0\n"
                            << "rf_world = one.world\n";
        nodes.push_back(std::make_unique<e2e::NodeProcess>(
            e2e::NodeProcess::args_for(broker, SCALE, {"--settings", path})));
    }
    for (auto& node : nodes) ASSERT_TRUE(node->wait_for(SERVING, WAIT)) << node->output();
    e2e::Peer peer(broker.port());
    ASSERT_TRUE(peer.subscribe("skarvel/clients/data/+"));
    const std::string job = R"({"command": "scan", "nsamples": 8, "fmin": 1000000000, "fmax": 1000999999})";
    std::vector<double> levels;
    for (size_t i = 0; i < macTexts.size(); i++) {
        ASSERT_TRUE(peer.publish(own_topic(macTexts[i]), job));
        const auto message = peer.next(data_topic(macTexts[i]), WAIT);
        ASSERT_TRUE(message.has_value()) << nodes[i]->output();
        std::string error;
        const auto document = skarvelctl::parse_periodogram(message->payload, &error);
        ASSERT_TRUE(document.has_value()) << error;
        ASSERT_EQ(document->levels.size(), 2u);
        levels.push_back(document->levels[0]);
    }
    // 12 dBm less 92.45 dB at 1 km: -80.45 dBm, 205 mV; at 10 km 20 mV,
    // whose whole millivolt is worth 0.22 dB.
    EXPECT_NEAR(levels[0], -80.5, 0.1);
    EXPECT_NEAR(levels[0] - levels[1], 20, 0.25);
}

}  // namespace
