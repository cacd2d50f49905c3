// The synthesizer link: single writes, the start-up table and the frequency
// plan, checked on the frames the virtual synthesizer received.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/front_end.h"

namespace {

// Builds the fourteen frames of one tune in sending order. The register number goes to bit 25 and
// up, and the data is shifted left by one, so bit 0 stays 0: register 5 with 0x006210 becomes
// 0x0A00C420. Only steps 2, 3, 9, 11 and 13 depend on the arguments, and `divider` is ignored when
// `doubled` is set, which is why the doubled cases pass 0 for it.
std::vector<uint32_t> tune_frames(bool doubled, uint32_t divider, uint32_t nint, uint32_t nfrac) {
    auto f = [](int reg, uint32_t data) { return (uint32_t)reg << 25 | data << 1; };
    return {f(12, 0),
            f(5, doubled ? 0x00E090 : divider),
            f(5, doubled ? 0x00AD00 : 0x002100),
            f(9, 0x547FFF),
            f(12, 0),
            f(6, 0x030F4A),
            f(6, 0x030F4A),
            f(2, 0x000001),
            f(5, doubled ? 0x002018 : 0x002898),
            f(5, 0),
            f(3, nint),
            f(5, 0),
            f(4, nfrac),
            f(12, 0)};
}

// Packs four bytes with b1 on top, so 17, 131, 125, 254 give 0x11837DFE. The casts come before the
// shifts so that a b1 of 128 or more cannot shift into the sign bit of an int.
uint32_t bytes(int b1, int b2, int b3, int b4) {
    return (uint32_t)b1 << 24 | (uint32_t)b2 << 16 | (uint32_t)b3 << 8 | (uint32_t)b4;
}

}  // namespace

class PllTest : public FrontEndTest {};

TEST_F(PllTest, WriteSendsOneFrameMostSignificantByteFirstAndReturnsItsByteSum) {
    // In each row `reg` is b1 without its lowest bit, and that bit becomes data bit 23. For 17,
    // 131, 125, 254 the register is 17 >> 1 = 8, and the data is 0x800000 plus 0x837DFE >> 1,
    // which is 0xC1BEFF.
    struct Case {
        uint8_t b[4];
        int sum;
        int reg;
        uint32_t data;
    } cases[] = {
        {{24, 0, 0, 0}, 24, 12, 0x000000},
        {{17, 131, 125, 254}, 527, 8, 0xC1BEFF},  // data bit 23 travels in b1
        {{18, 168, 255, 254}, 695, 9, 0x547FFF},
        {{0, 20, 242, 234}, 496, 0, 0x0A7975},
    };
    for (const Case& c : cases) {
        host::rf::clear_frames();
        // The sum is not cut to eight bits: 17 + 131 + 125 + 254 must come back as 527.
        EXPECT_EQ(PLL_TX(c.b[0], c.b[1], c.b[2], c.b[3], PLL_SPI), c.sum);
        EXPECT_EQ(host::rf::frames(), std::vector<uint32_t>{bytes(c.b[0], c.b[1], c.b[2], c.b[3])});
        EXPECT_EQ(host::rf::register_data(c.reg), c.data);
    }
    EXPECT_EQ(console(), "");
}

TEST_F(PllTest, StartUpTableSendsItsThirtySevenFramesAndGroupChecksums) {
    const uint32_t table[] = {
        0x0E00029A, 0x18000000, 0x18000000, 0x0014F2EA, 0x02000004, 0x04000002, 0x060000F0, 0x0A002C50,
        0x0A00C140, 0x0A000000, 0x0C061E94, 0x0E00429A, 0x11837DFE, 0x12A8FFFE, 0x1400408E, 0x160F8042,
        0x18000000, 0x1A000000, 0x1C000000, 0x1E000182, 0x20000164, 0x22100004, 0x24000006, 0x260024B2,
        0x08000000, 0x18000000, 0x18000000, 0x18000000, 0x04000002, 0x0A005130, 0x0A000000, 0x060000F0,
        0x0A000000, 0x0A000000, 0x18000000, 0x0A00CC20, 0x18000000,
    };
    // Eight group sums and, last, their total. The first group covers four frames: 0E00029A adds
    // 170, the two 18000000 frames 24 each and 0014F2EA 496, which makes 714. The eight sums add
    // up to 5007.
    uint16_t checksums[9] = {};
    init_PLL(PLL_SPI, checksums);
    EXPECT_EQ(host::rf::frames(), std::vector<uint32_t>(std::begin(table), std::end(table)));
    const uint16_t expected[9] = {714, 392, 707, 1679, 239, 481, 225, 570, 5007};
    EXPECT_EQ(std::vector<uint16_t>(checksums, checksums + 9), std::vector<uint16_t>(expected, expected + 9));
    // Data starts at bit 1 of a frame, so a set bit 0 would mean a table word was not shifted into
    // place.
    for (uint32_t f : table) EXPECT_EQ(f & 1, 0u) << std::hex << f;
    EXPECT_EQ(console(), "");
}

// The plan's worked examples and edge cases: the frames sent, the returned
// frequency, and what the synthesizer makes of the frames.
TEST_F(PllTest, TunesBothPathsAsThePlanSays) {
    // The expected words follow from pll_freq, which lies 110 MHz under the request. For 750 MHz,
    // 640 * 4 = 2560 and 2560 / 25 = 102.4, so nint is 102 and nfrac about 0.4 * 2^24; float
    // rounding makes that 6710912 instead of 6710886. A doubled row halves first: 3390 / 2 / 25 =
    // 67.8.
    struct Case {
        float request;
        bool doubled;
        uint32_t divider;  // register 5 word of step 2 on the divider path
        uint32_t nint, nfrac;
        float pll_freq;
    } cases[] = {
        {750.0f, false, 0x006210, 102, 6710912, 640.0f},       // k 4
        {2000.0f, false, 0x00E090, 75, 10066304, 1890.0f},     // k 1, Nfrac bit 23 set
        {3500.0f, true, 0, 67, 13421824, 3390.000244f},        // doubled
        {3110.0f, false, 0x00E090, 120, 0, 3000.0f},           // exactly 3000: divider path
        {3110.5f, true, 0, 60, 167744, 3000.5f},
        {1610.0f, false, 0x00E110, 120, 0, 1500.0f},           // k 2
        {1000.0f, false, 0x00E110, 71, 3355392, 889.999939f},  // k 3 used as 2
        {700.0f, false, 0x006210, 94, 6710912, 590.0f},        // k 5 used as 4
        {157.0f, false, 0x007F10, 116, 9395200, 47.0f},        // k 62, the lowest request
        {2147.0f, false, 0x00E090, 81, 8053120, 2037.000122f}, // the sweep's highest request
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        host::rf::clear_frames();
        // Compared exactly, rounding included: 1000 MHz must return 889.999939, not 890.
        EXPECT_EQ(tune_PLL(c.request, PLL_SPI), c.pll_freq);
        EXPECT_EQ(host::rf::frames(), tune_frames(c.doubled, c.divider, c.nint, c.nfrac));
        // Here the frequency is worked out from the received frames, so nfrac's rounding calls for
        // a tolerance. For 2000 MHz nfrac is about 26 units short, or some 0.00004 MHz.
        EXPECT_NEAR(host::rf::output_mhz(), c.pll_freq, 1e-3);
        EXPECT_NEAR(host::rf::listen_mhz(), c.request, 1e-3);
    }
    EXPECT_EQ(console(), "");
}

TEST_F(PllTest, WorkedExamplesOnTheWire) {
    struct Case {
        float request;
        // These words are spelled out as bytes, so they do not depend on the shifting in
        // tune_frames. For 2000 MHz nfrac is 0x999980; shifted by one it overflows into the first
        // byte, which turns 8 into 9 and leaves 51, 51, 0.
        uint32_t step2, step11, step13;
    } cases[] = {
        {750.0f, bytes(10, 0, 196, 32), bytes(6, 0, 0, 204), bytes(8, 204, 205, 0)},
        {2000.0f, bytes(10, 1, 193, 32), bytes(6, 0, 0, 150), bytes(9, 51, 51, 0)},
        {3500.0f, bytes(10, 1, 193, 32), bytes(6, 0, 0, 134), bytes(9, 153, 154, 0)},
    };
    for (const Case& c : cases) {
        host::rf::clear_frames();
        tune_PLL(c.request, PLL_SPI);
        const std::vector<uint32_t> f = host::rf::frames();
        // Stops the test before f[12] is read from a shorter vector.
        ASSERT_EQ(f.size(), 14u);
        EXPECT_EQ(f[1], c.step2) << c.request;
        EXPECT_EQ(f[10], c.step11) << c.request;
        EXPECT_EQ(f[12], c.step13) << c.request;
    }
}

TEST_F(PllTest, StartUpTuneIsShownAs640) {
    char line[64];
    snprintf(line, sizeof line, "PLL Tuned to %f\n\r", (double)tune_PLL(750.0f, PLL_SPI));
    EXPECT_STREQ(line, "PLL Tuned to 640.000000\n\r");
}

// Below 156.875 MHz the divider no longer fits its field: such requests,
// and ones that are no number at all, are tuned to 157 MHz and reported.
TEST_F(PllTest, RequestsBelowThePlanTuneTheLowestWholeMegahertz) {
    tune_PLL(157.0f, PLL_SPI);
    // Kept as the reference for the loop below, which clears the frames on each pass. A request of
    // 157 MHz itself must tune without a report.
    const std::vector<uint32_t> lowest = host::rf::frames();
    EXPECT_EQ(console(), "");
    struct Case {
        // The edge follows from the divider: 156.875 - 110 = 46.875, and 3000 / 46.875 is exactly
        // 64. NAN has its own row because an ordered comparison with it is false, so a plain "less
        // than" check would let it through.
        float request;
        const char* line;
    } cases[] = {
        {156.875f, "PLL request 156.875000 MHz below range, tuning 157 MHz\n\r"},
        {110.0f, "PLL request 110.000000 MHz below range, tuning 157 MHz\n\r"},
        {100.0f, "PLL request 100.000000 MHz below range, tuning 157 MHz\n\r"},
        {0.0f, "PLL request 0.000000 MHz below range, tuning 157 MHz\n\r"},
        {-2147.0f, "PLL request -2147.000000 MHz below range, tuning 157 MHz\n\r"},
        {NAN, "PLL request nan MHz below range, tuning 157 MHz\n\r"},
    };
    for (const Case& c : cases) {
        host::rf::clear_frames();
        EXPECT_EQ(tune_PLL(c.request, PLL_SPI), 47.0f) << c.request;
        EXPECT_EQ(host::rf::frames(), lowest) << c.request;
        // One line is expected on each pass, so console() has to hand over only the text printed
        // since it was last called.
        EXPECT_EQ(console(), c.line);
    }
    // Just above the edge the plan still holds (k 62).
    host::rf::clear_frames();
    EXPECT_EQ(tune_PLL(156.9f, PLL_SPI), 46.899994f);
    EXPECT_EQ(host::rf::frames(), tune_frames(false, 0x007F10, 116, 5234176));
    EXPECT_EQ(console(), "");
}

TEST_F(PllTest, HugeRequestsStayDefined) {
    // Converting a float to an integer type that cannot hold it is undefined in C++. No frequency
    // is checked for these requests, only that a full tune of 14 frames goes out and that register
    // 3 stays within its low 19 bits.
    for (float request : {INFINITY, 3.0e38f, 1.0e12f}) {
        host::rf::clear_frames();
        tune_PLL(request, PLL_SPI);
        EXPECT_EQ(host::rf::frames().size(), 14u) << request;
        EXPECT_EQ(host::rf::register_data(3) & ~0x7FFFFu, 0u);
    }
}
