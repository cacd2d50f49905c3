// The virtual RF front end on its own: scene texts, the synthesizer's
// decoding of the frames on SPI 1 and the detector on ADC 1.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/devices.h"
#include "host/settings_file.h"
#include "rf/rf_frontend.h"
#include "tests/support/process.h"
#include "drivers/ADC.h"
#include "drivers/SPI.h"

namespace {

void scene(const std::string& text) {
    std::string error;
    ASSERT_TRUE(host::rf::set_scene(text, &error)) << error;
}

uint32_t frame(int reg, uint32_t data) { return (uint32_t)reg << 25 | data << 1; }
// A register-5 word for VCO sub-register `sub`.
uint32_t vco(int sub, uint32_t value) { return value << 7 | (uint32_t)sub << 3; }

SPI_Handle link() {
    static SPI_Handle spi = [] {
        SPI_init();
        SPI_Params params;
        SPI_Params_init(&params);
        params.dataSize = 32;
        return SPI_open(1, &params);
    }();
    return spi;
}

void send(std::vector<uint32_t> frames) {
    SPI_Transaction t = {frames.size(), frames.data(), nullptr, nullptr};
    ASSERT_TRUE(SPI_transfer(link(), &t));
}

// Programs the synthesizer: reference divider, divider or doubled mode, N.
void program(uint32_t r, int k, uint32_t nint, uint32_t nfrac) {
    send({frame(2, r), frame(5, vco(2, 0xC0 | (k & 0x3F))), frame(5, vco(3, k ? 0x51 : 0x40)), frame(3, nint),
          frame(4, nfrac)});
}

}  // namespace

class RfFrontEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        host::rf::install();
        ASSERT_NE(link(), nullptr);
    }
};

TEST_F(RfFrontEndTest, SceneErrorsNameTheLineAndKeepTheScene) {
    scene("floor 7");
    struct Case {
        const char* text;
        const char* error;
    } cases[] = {
        {"floor", "line 1: 'floor' needs 1 or 2 numbers"},
        {"floor 1 2 3", "line 1: 'floor' needs 1 or 2 numbers"},
        {"jitter", "line 1: 'jitter' needs 1 number"},
        {"carrier 100", "line 1: 'carrier' needs 2 numbers"},
        {"hump 100 5 3 # a comment\nhump 1 2", "line 2: 'hump' needs 3 numbers"},
        {"carrier 100 -5", "line 1: not a number of 0 or more: '-5'"},
        {"plateau 100 200 4x", "line 1: not a number of 0 or more: '4x'"},
        {"floor nan", "line 1: not a number of 0 or more: 'nan'"},
        {"floor inf", "line 1: not a number of 0 or more: 'inf'"},
        {"plateau 300 200 5", "line 1: plateau ends below its start"},
        {"# heading\n\n   \nfloor 1\nsawtooth 1 2", "line 5: unknown keyword 'sawtooth'"},
        {"Floor 1", "line 1: unknown keyword 'Floor'"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(host::rf::set_scene(c.text, &error)) << c.text;
        EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(host::rf::scene_mv(500), 7.0);
}

TEST_F(RfFrontEndTest, SignalShapesAndTheirSum) {
    scene("carrier 500 100\nhump 900 40 60\nplateau 800 820 40\n");
    struct Case {
        double mhz, mv;
    } cases[] = {
        {500, 100}, {500.5, 50}, {499.25, 25}, {501, 0}, {498, 0},  // the receiver's 1 MHz response
        {900, 60},  {910, 30},   {890, 30},    {920, 0}, {879, 0},  // raised cosine over the width
        {800, 40},  {820, 40},   {810, 40},    {799.9, 0}, {820.1, 0},
    };
    for (const Case& c : cases) EXPECT_NEAR(host::rf::scene_mv(c.mhz), c.mv, 1e-9) << c.mhz;
    // Levels add as powers.
    scene("floor 3\nplateau 0 1000 4\n");
    EXPECT_NEAR(host::rf::scene_mv(10), 5.0, 1e-12);
}

TEST_F(RfFrontEndTest, GrassIsSeededAndSpreadAroundTheFloor) {
    scene("floor 20 2");
    auto levels = [] {
        std::vector<double> v;
        for (int mhz = 157; mhz < 1157; mhz++) v.push_back(host::rf::scene_mv(mhz));
        return v;
    };
    host::rf::set_seed(7);
    const std::vector<double> a = levels();
    EXPECT_EQ(levels(), a);
    host::rf::set_seed(8);
    EXPECT_NE(levels(), a);
    double sum = 0, squares = 0;
    for (double mv : a) sum += mv, squares += mv * mv;
    const double mean = sum / a.size(), spread = std::sqrt(squares / a.size() - mean * mean);
    EXPECT_NEAR(mean, 20, 0.3);
    EXPECT_NEAR(spread, 2, 0.3);
}

// Readings are kept to 8 bits: the built-in scene stays within 1..255 mV
// wherever the plan can tune, and shows its bands.
TEST_F(RfFrontEndTest, BuiltInSceneIsWorthLookingAt) {
    host::rf::set_seed(1);
    for (int mhz = 157; mhz <= 2147; mhz++) {
        const double mv = host::rf::scene_mv(mhz);
        ASSERT_GE(mv, 1.0) << mhz;
        ASSERT_LE(mv, 255.0) << mhz;
    }
    EXPECT_GT(host::rf::scene_mv(434), 150);
    EXPECT_GT(host::rf::scene_mv(1090), 80);
    EXPECT_NEAR(host::rf::scene_mv(942.5), 60, 1);
    EXPECT_NEAR(host::rf::scene_mv(805), 40, 1);
    EXPECT_LT(host::rf::scene_mv(600), 8);
}

TEST_F(RfFrontEndTest, SynthesizerDecodesWhatItWasSent) {
    EXPECT_EQ(host::rf::output_mhz(), 0.0);
    EXPECT_EQ(host::rf::listen_mhz(), 0.0);
    struct Case {
        uint32_t r;
        int k;  // 0: doubled
        uint32_t nint, nfrac;
        double mhz;
    } cases[] = {
        {1, 4, 102, 6710912, 25 * (102 + 6710912 / 16777216.0) / 4},
        {1, 1, 75, 10066304, 25 * (75 + 10066304 / 16777216.0)},
        {1, 0, 67, 13421824, 50 * (67 + 13421824 / 16777216.0)},
        {2, 2, 120, 0, 750},
        {1, 62, 116, 9395200, 25 * (116 + 9395200 / 16777216.0) / 62},
    };
    for (const Case& c : cases) {
        program(c.r, c.k, c.nint, c.nfrac);
        EXPECT_DOUBLE_EQ(host::rf::output_mhz(), c.mhz);
        EXPECT_DOUBLE_EQ(host::rf::listen_mhz(), c.mhz + 110);
    }
    EXPECT_EQ(host::rf::tunes().size(), std::size(cases));
    // Nothing changes until the fraction register is written.
    send({frame(3, 50)});
    EXPECT_DOUBLE_EQ(host::rf::output_mhz(), cases[4].mhz);
    EXPECT_EQ(host::rf::register_data(3), 50u);
    EXPECT_EQ(host::rf::vco_register(2), 0xC0u | 62);
    // No divider or no reference: no output.
    program(1, 64, 100, 0);
    EXPECT_EQ(host::rf::output_mhz(), 0.0);
    program(0, 4, 100, 0);
    EXPECT_EQ(host::rf::output_mhz(), 0.0);
    EXPECT_EQ(host::rf::frame_count(), 7 * 5 + 1u);
}

TEST_F(RfFrontEndTest, DetectorFollowsTheSceneWhereTheReceiverListens) {
    scene("floor 2\ncarrier 750 200");
    EXPECT_EQ(host::rf::detector_uv(), 2000u);  // no output yet: the floor
    program(1, 4, 102, 6710912);                // 640 MHz out, 750 MHz listened
    const double off = host::rf::listen_mhz() - 750;  // 640.0000095 is what N makes
    EXPECT_NEAR(off, 0, 1e-5);
    EXPECT_NEAR(host::rf::detector_uv(), 1000.0 * std::hypot(2, 200 * (1 - off)), 1);
    program(1, 4, 96, 0);  // 600 out, 710 listened
    EXPECT_EQ(host::rf::detector_uv(), 2000u);
    scene("floor 2000");
    EXPECT_EQ(host::rf::detector_uv(), 1467000u);
}

uint64_t gNowUs = 0;

// The detector reads a scene that changes at the kernel time of each take of
// samples, whether or not the receiver retuned; the ADC takes such a scene
// no more than a millisecond of conversions (64) ahead.
TEST_F(RfFrontEndTest, DetectorFollowsTheSceneThroughKernelTime) {
    host::rf::set_clock([] { return gNowUs; });
    gNowUs = 500000;
    scene("floor 2\ncarrier 750 200 on 1 off 1");
    program(1, 4, 102, 6710912);  // 750 MHz listened
    const uint32_t on = host::rf::detector_uv();
    EXPECT_GT(on, 190000u);
    gNowUs = 1500000;
    EXPECT_EQ(host::rf::detector_uv(), 2000u);
    gNowUs = 2000000;
    EXPECT_EQ(host::rf::detector_uv(), on);
    EXPECT_EQ(host::rf::scene_mv(750, 1500000), 2.0);

    gNowUs = 500000;
    ADC_Handle adc = ADC_open(1, nullptr);
    ASSERT_NE(adc, nullptr);
    std::vector<uint16_t> codes(65);
    EXPECT_EQ(ADC_convert(adc, &codes[0]), ADC_STATUS_SUCCESS);
    gNowUs = 1500000;
    for (size_t i = 1; i < codes.size(); i++) EXPECT_EQ(ADC_convert(adc, &codes[i]), ADC_STATUS_SUCCESS);
    ADC_close(adc);
    EXPECT_EQ(codes[63], host::adc_code(on));
    EXPECT_EQ(codes[64], host::adc_code(2000));
    host::rf::set_clock(nullptr);
}

// The shipped scene and world load, and stay within the readings' 1..255 mV
// wherever the plan tunes, all day, at the build's position.
TEST_F(RfFrontEndTest, ShippedScenesStayWithinTheReadings) {
    const host::rf::Settings shipped[] = {{std::string(SCENES_DIR) + "/field-day.scene", 1, ""},
                                          {"", 1, std::string(WORLDS_DIR) + "/city.world"}};
    for (const host::rf::Settings& settings : shipped) {
        const std::string name = settings.scene + settings.world;
        std::string error;
        ASSERT_TRUE(host::rf::install(settings, &error)) << error;
        for (int minute = 0; minute < 24 * 60; minute += 7) {
            for (int mhz = 157; mhz <= 2147; mhz += 3) {
                const double mv = host::rf::scene_mv(mhz, minute * 60000000ull);
                ASSERT_GE(mv, 1.0) << name << " " << mhz << " MHz at minute " << minute;
                ASSERT_LE(mv, 255.0) << name << " " << mhz << " MHz at minute " << minute;
            }
        }
    }
}

// An emitter 1 km and 10 km away: 20 dB apart with the exponent 2. Right
// beside it the detector stops at full scale; half the world away it reads
// below a millivolt.
TEST_F(RfFrontEndTest, EmittersAreHeardFromTheNodesPlace) {
    constexpr double KM = 1 / 111.19492664455874;  // degrees of latitude
    e2e::TempDir dir;
    const std::string world = dir / "one.world";
    std::ofstream(world) << "emitter carrier 750 12 at 0 0\n";
    Board_Settings& record = host::settings::record();
    const Board_Settings kept = record;
    std::snprintf(record.latitude, sizeof(record.latitude), "%.12f", 1 * KM);
    std::snprintf(record.longitude, sizeof(record.longitude), "0");
    std::string error;
    ASSERT_TRUE(host::rf::install({"", 1, world}, &error)) << error;
    record = kept;
    const double near = host::rf::scene_mv(750);
    EXPECT_NEAR(near, 273.80, 0.005);  // 12 dBm less 89.95 dB: -77.95 dBm
    host::rf::set_place(10 * KM, 0);
    EXPECT_NEAR(20 * std::log10(near / host::rf::scene_mv(750)), 20, 1e-9);
    program(1, 4, 102, 6710912);  // 750 MHz listened
    host::rf::set_place(0, 1e-7);
    EXPECT_EQ(host::rf::detector_uv(), 1467000u);
    host::rf::set_place(0, 180);
    EXPECT_EQ(host::rf::detector_uv(), 14u);  // 0 in whole millivolts: the document's -inf
}

TEST_F(RfFrontEndTest, JitterIsSeededAndAveragesOut) {
    scene("floor 100\njitter 5");
    auto burst = [] {
        std::vector<uint32_t> v;
        for (int i = 0; i < 3125; i++) v.push_back(host::rf::detector_uv());
        return v;
    };
    host::rf::set_seed(3);
    const std::vector<uint32_t> a = burst();
    host::rf::set_seed(3);
    EXPECT_EQ(burst(), a);
    double sum = 0;
    for (uint32_t uv : a) sum += uv;
    EXPECT_NEAR(sum / a.size(), 100000, 400);
    EXPECT_NE(a[0], a[1]);
}

// Conversions on ADC 1 draw the detector's noise one by one, however far
// the channel samples ahead: a retune while it is open shows at the next
// conversion, and a close gives back what was not converted.
TEST_F(RfFrontEndTest, ConversionsDrawTheNoiseOneByOne) {
    auto convert = [](ADC_Handle adc, int n, std::vector<uint16_t>* codes) {
        for (int i = 0; i < n; i++) {
            uint16_t code = 0;
            ASSERT_EQ(ADC_convert(adc, &code), ADC_STATUS_SUCCESS);
            codes->push_back(code);
        }
    };
    scene("floor 100\njitter 5\ncarrier 750 200");
    host::rf::set_seed(7);
    std::vector<uint16_t> converted;
    ADC_Handle adc = ADC_open(1, nullptr);
    ASSERT_NE(adc, nullptr);
    convert(adc, 100, &converted);
    program(1, 4, 102, 6710912);  // 750 MHz listened
    convert(adc, 30, &converted);
    ADC_close(adc);
    adc = ADC_open(1, nullptr);
    convert(adc, 5, &converted);
    ADC_close(adc);

    host::rf::reset_synthesizer();
    host::rf::set_seed(7);
    std::vector<uint16_t> drawn;
    for (int i = 0; i < 135; i++) {
        if (i == 100) program(1, 4, 102, 6710912);
        drawn.push_back(host::adc_code(host::rf::detector_uv()));
    }
    EXPECT_EQ(converted, drawn);
    EXPECT_GT(drawn[100], drawn[99] + 100);  // the carrier
}

TEST_F(RfFrontEndTest, InstallLoadsTheSceneFileOfItsSettings) {
    e2e::TempDir dir;
    const std::string path = dir / "scene.txt";
    std::ofstream(path) << "floor 9\n";
    std::string error;
    EXPECT_TRUE(host::rf::install({path, 1}, &error)) << error;
    EXPECT_EQ(host::rf::scene_mv(1000), 9.0);
    EXPECT_FALSE(host::rf::install({path + ".missing", 1}, &error));
    EXPECT_EQ(error, "--rf-scene " + path + ".missing: cannot read " + path + ".missing");
    EXPECT_EQ(host::rf::scene_mv(1000), 9.0) << "the scene is kept";
}

// The scene format's document shows the built-in scene as it is.
TEST_F(RfFrontEndTest, DocumentedBuiltInSceneIsTheBuiltInScene) {
    std::ifstream in(SCENES_MD);
    const std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t section = doc.find("### The built-in scene");
    ASSERT_NE(section, std::string::npos);
    const size_t start = doc.find("```\n", section) + 4;
    const std::string block = doc.substr(start, doc.find("```", start) - start);
    const std::string builtIn = host::rf::default_scene();
    EXPECT_EQ(builtIn.substr(builtIn.find('\n') + 1), block);
}
