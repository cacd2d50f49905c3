/*
 * Runs the SPI and ADC drivers against devices simulated on the host: a callback attached to a pin
 * collects the frames sent, and another supplies the voltage to convert. A test attaches its
 * device, opens a port or channel, transfers or converts, and closes it again, since a second open
 * is refused while the first lasts. Attached devices, the fault rule, the open failure switch and
 * the timing switch outlive a single test, so each switch is put back at the end. The last test
 * reads kernel time around a batch of work instead of looking at data.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/host/devices.h"
#include "platform/host/kernel_host.h"
#include "platform/drivers/board_host.h"
#include "drivers/ADC.h"
#include "drivers/SPI.h"

namespace {

// An ADC source holding the level its context points to.
void hold(void* level, uint32_t* microvolts, uint32_t n) { std::fill_n(microvolts, n, *static_cast<uint32_t*>(level)); }

// Starts from the driver's defaults, so a case states just what it changes; the init call comes
// first because it would overwrite a width set before it.
SPI_Params params_of(uint32_t dataSize) {
    SPI_Params p;
    SPI_Params_init(&p);
    p.dataSize = dataSize;
    return p;
}

// Frames of each width reach the device on SPI 1's clock pin, in order; the
// received frames are zero, and a closed port transfers nothing.
TEST(Spi, FramesReachTheDeviceOnTheClockPinInOrder) {
    // The values use both the highest and the lowest bits, so a truncated or byte-swapped frame
    // would not compare equal.
    uint32_t wide[3] = {0x0E00029A, 0x00000001, 0xFFFFFFFE};
    uint16_t half[2] = {0xBEEF, 0x0001};
    uint8_t narrow[2] = {0xA5, 0x5A};
    const struct {
        uint32_t dataSize;
        void* tx;
        std::vector<uint32_t> frames;
        // Frames times bytes per frame: 3 x 4 = 12, 2 x 2 = 4 and 2 x 1 = 2.
        size_t rxBytes;
    } cases[] = {
        {32, wide, {0x0E00029A, 0x00000001, 0xFFFFFFFE}, 12},
        {16, half, {0xBEEF, 0x0001}, 4},
        {8, narrow, {0xA5, 0x5A}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dataSize);
        std::vector<uint32_t> frames;
        host::spi_attach(5, [&](uint32_t f) { frames.push_back(f); });
        SPI_Params p = params_of(c.dataSize);
        SPI_Handle spi = SPI_open(1, &p);
        ASSERT_NE(spi, nullptr);
        // Filled with 7 and longer than the largest reply of 12 bytes, so zeros show exactly which
        // bytes were written and the remaining sevens show that nothing ran past them.
        std::vector<uint8_t> rx(16, 7);
        // The count is in frames, not bytes: 3 for the 32-bit case.
        SPI_Transaction t = {c.frames.size(), c.tx, rx.data(), nullptr};
        EXPECT_TRUE(SPI_transfer(spi, &t));
        EXPECT_EQ(frames, c.frames);
        std::vector<uint8_t> expected(16, 7);
        std::fill(expected.begin(), expected.begin() + c.rxBytes, 0);
        EXPECT_EQ(rx, expected);
        SPI_close(spi);
        // The closed handle is used on purpose: the call must report failure, and the unchanged
        // frame count shows that the device saw nothing either.
        EXPECT_FALSE(SPI_transfer(spi, &t));
        EXPECT_EQ(frames.size(), c.frames.size());
    }
    // The callback refers to a vector that ended with its loop pass, so it is detached before
    // another test can send a frame.
    host::spi_attach(5, nullptr);
}

// Each row spoils one value of an otherwise good request (port 1, 32 bits, 1 MHz, master), so a
// refusal can only come from that value.
TEST(Spi, OpenRefusesWhatThePortCannotDo) {
    const struct {
        const char* name;
        uint_least8_t index;
        uint32_t dataSize;
        uint32_t bitRate;
        SPI_Mode mode;
    } cases[] = {
        {"no such port", 2, 32, 1000000, SPI_MASTER},
        {"frame too wide", 1, 33, 1000000, SPI_MASTER},
        {"frame too narrow", 1, 3, 1000000, SPI_MASTER},
        {"no clock", 1, 32, 0, SPI_MASTER},
        {"slave", 1, 32, 1000000, SPI_SLAVE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SPI_Params p = params_of(c.dataSize);
        p.bitRate = c.bitRate;
        p.mode = c.mode;
        EXPECT_EQ(SPI_open(c.index, &p), nullptr);
    }
    // Also shows that the refusals above did not leave port 1 claimed, and that null parameters
    // are accepted.
    SPI_Handle first = SPI_open(1, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(SPI_open(1, nullptr), nullptr) << "a port opens once";
    SPI_close(first);
}

TEST(Adc, CodesAreTwelveBitsOfTheFullScale) {
    // The expected codes fit microvolts x 4095 / 1467000, rounded: 733500 gives 2047.5, so 2048.
    // Going back, 2048 x 1467000 / 4095 is 733679, not the input, because the code has lost
    // precision. An input above the full scale, 2000000, stays at 4095.
    const struct {
        uint32_t microVolts;
        uint16_t code;
        uint32_t back;
    } cases[] = {
        {0, 0, 0},           {358, 1, 358},          {733500, 2048, 733679},
        {1467000, 4095, 1467000}, {2000000, 4095, 1467000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.microVolts);
        // Outlives the case: later tests convert on the same pin.
        static uint32_t level;
        level = c.microVolts;
        host::adc_attach(60, {hold, nullptr, &level});
        ADC_Handle adc = ADC_open(1, nullptr);
        ASSERT_NE(adc, nullptr);
        // Lies outside twelve bits, so a conversion that never wrote its result could not match a
        // row.
        uint16_t code = 0xFFFF;
        EXPECT_EQ(ADC_convert(adc, &code), ADC_STATUS_SUCCESS);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(ADC_convertToMicroVolts(adc, code), c.back);
        ADC_close(adc);
    }
}

// Two rounds are needed to see the count restart: if it ran on, the second round's conversions
// would be 4, 5 and 6 and none would fail.
TEST(Adc, FaultsAreCountedFromEachOpen) {
    static uint32_t level = 1000;
    host::adc_attach(60, {hold, nullptr, &level});
    // Conversions are numbered from 1, so this fails the second one after an open.
    host::adc_set_fault([](uint32_t n) { return n == 2; });
    for (int open = 0; open < 2; open++) {
        ADC_Handle adc = ADC_open(1, nullptr);
        ASSERT_NE(adc, nullptr);
        uint16_t code;
        EXPECT_EQ(ADC_convert(adc, &code), ADC_STATUS_SUCCESS);
        EXPECT_EQ(ADC_convert(adc, &code), ADC_STATUS_ERROR);
        EXPECT_EQ(ADC_convert(adc, &code), ADC_STATUS_SUCCESS);
        ADC_close(adc);
    }
    host::adc_set_fault(nullptr);
}

TEST(Adc, OpenFailsOnRequestAndOncePerChannel) {
    host::adc_set_open_fails(true);
    EXPECT_EQ(ADC_open(1, nullptr), nullptr);
    host::adc_set_open_fails(false);
    // Succeeds only if the refused open left the channel free.
    ADC_Handle adc = ADC_open(1, nullptr);
    ASSERT_NE(adc, nullptr);
    EXPECT_EQ(ADC_open(1, nullptr), nullptr);
    EXPECT_EQ(ADC_open(2, nullptr), nullptr);
    ADC_close(adc);
    uint16_t code;
    EXPECT_EQ(ADC_convert(adc, &code), ADC_STATUS_ERROR);
}

// The board's times are kernel time: 32 us per 32-bit frame at 1 MHz, 16 us
// per conversion. A little owed time may carry over until the thread waits.
TEST(HwTiming, SpiAndAdcTakeTheBoardsTime) {
    host::drivers::set_hw_timing(true);
    SPI_Params p = params_of(32);
    SPI_Handle spi = SPI_open(1, &p);
    ASSERT_NE(spi, nullptr);
    // 125 frames x 32 us = 4000 us, the lower bound checked at the end.
    std::vector<uint32_t> tx(125, 0);
    SPI_Transaction t = {tx.size(), tx.data(), nullptr, nullptr};
    uint64_t start = kernel::now_us();
    EXPECT_TRUE(SPI_transfer(spi, &t));
    // A wait of no length settles the time still owed; without it the clock could be read too
    // early and show less than the transfer cost.
    kernel::sleep_us(0);
    uint64_t spiUs = kernel::now_us() - start;
    SPI_close(spi);

    ADC_Handle adc = ADC_open(1, nullptr);
    ASSERT_NE(adc, nullptr);
    start = kernel::now_us();
    uint16_t code;
    // 250 conversions x 16 us = 4000 us.
    for (int i = 0; i < 250; i++) ADC_convert(adc, &code);
    kernel::sleep_us(0);
    uint64_t adcUs = kernel::now_us() - start;
    ADC_close(adc);
    host::drivers::set_hw_timing(false);

    // Only lower bounds: a busy host may add time, but the board's time must not be cut short.
    EXPECT_GE(spiUs, 4000u);
    EXPECT_GE(adcUs, 4000u);
}

}  // namespace
