// The detector burst: 3125 conversions averaged into microvolts.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "tests/support/front_end.h"
#include "tests/support/poll.h"
#include "rf/adc_read.h"

namespace {

// What one conversion of the detector reads back as, in µV.
uint32_t sampled_uv() {
    ADC_Params params;
    ADC_Params_init(&params);
    ADC_Handle adc = ADC_open(1, &params);
    uint16_t raw = 0;
    EXPECT_EQ(ADC_convert(adc, &raw), ADC_STATUS_SUCCESS);
    const uint32_t uv = ADC_convertToMicroVolts(adc, raw);
    ADC_close(adc);
    return uv;
}

std::string result_line(uint32_t uv) {
    return "ADC channel 1 convert result (3125): " + std::to_string(uv) + " uV\n\r";
}

}  // namespace

class ReadAdcTest : public FrontEndTest {};

TEST_F(ReadAdcTest, AllConversionsGoodGiveTheSampledLevel) {
    scene("floor 300.2");
    const uint32_t v = sampled_uv();
    EXPECT_EQ(v / 1000, 300u);
    EXPECT_EQ(ReadADC(), v);
    EXPECT_EQ(console(), result_line(v));
    EXPECT_EQ(adcValue1MicroVolt[0], v);
    EXPECT_EQ(adcValue1MicroVolt[ADC_BURST - 1], v);
}

// Failed conversions are left out of the sum but not out of the divisor; a
// failed last one still gives the burst's average and its result line.
TEST_F(ReadAdcTest, FailedConversionsLowerTheAverage) {
    struct Case {
        const char* name;
        bool (*fails)(uint32_t n);
        uint32_t good;
    } cases[] = {
        {"ten", [](uint32_t n) { return n % 100 == 7 && n < 1000; }, 3115},
        {"last", [](uint32_t n) { return n == 3125; }, 3124},
        {"all", [](uint32_t) { return true; }, 0},
    };
    scene("floor 1000");
    const uint32_t v = sampled_uv();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host::adc_set_fault(c.fails);
        const uint32_t expected = (uint32_t)((uint64_t)c.good * v / 3125);
        EXPECT_EQ(ReadADC(), expected);
        std::string lines;
        for (uint32_t n = 1; n <= 3125; n++)
            if (c.fails(n)) lines += "ADC channel 1 convert failed (" + std::to_string(n) + ")\n";
        EXPECT_EQ(console(), lines + result_line(expected));
    }
}

// 3125 full-scale samples sum past 32 bits; the average must not wrap.
TEST_F(ReadAdcTest, FullScaleAverageDoesNotWrap) {
    scene("floor 1467");
    EXPECT_EQ(sampled_uv(), 1467000u);
    EXPECT_EQ(ReadADC(), 1467000u);
    EXPECT_EQ(console(), result_line(1467000));
}

TEST_F(ReadAdcTest, OpenFailureHaltsTheCaller) {
    host::adc_set_open_fails(true);
    static std::atomic<bool> returned{false};
    std::thread([] {
        ReadADC();
        returned = true;
    }).detach();
    std::string out = e2e::console_until([](const std::string& text) { return !text.empty(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    host::adc_set_open_fails(false);
    EXPECT_EQ(out + console(), "Error initializing ADC channel 1\n");
    EXPECT_FALSE(returned);
}
