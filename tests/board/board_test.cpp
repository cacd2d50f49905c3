#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/host/devices.h"
#include "platform/host/kernel_host.h"
#include "board/CC3220SF_LAUNCHXL.h"
#include "drivers/ADC.h"
#include "drivers/GPIO.h"
#include "drivers/Power.h"
#include "drivers/SPI.h"
#include "drivers/UART.h"

namespace {

// The low byte counts pins from 0 and package pins count from 1: 0x0336 is pin 0x36 + 1 = 55, with
// mode 3 in the high byte.
int package_pin(uint16_t pin) { return (pin & 0xFF) + 1; }
int pin_mode(uint16_t pin) { return pin >> 8; }

// GPIO n is bit n mod 8 of port n div 8.
int gpio_number(uint32_t word) {
    // Expects a single bit in the pin mask. For 0x02010240 the port is 2 and the mask 0x40 is bit
    // 6, so the result is 2 * 8 + 6 = 22.
    uint32_t mask = word & GPIO_CFG_PIN_MASK;
    int bit = 0;
    while (mask > 1) {
        mask >>= 1;
        bit++;
    }
    return int((word & GPIO_CFG_PORT_MASK) >> 8) * 8 + bit;
}

struct PinEntry {
    int index;
    uint32_t word;
    int gpio;
};

TEST(Board, GpioEntriesNameTheButtonsAndLights) {
    const PinEntry entries[] = {
        {CC3220SF_LAUNCHXL_GPIO_SW2, 0x02010240, 22},
        {CC3220SF_LAUNCHXL_GPIO_SW3, 0x02010120, 13},
        {CC3220SF_LAUNCHXL_GPIO_LED_D7, 0x00200102, 9},
        {CC3220SF_LAUNCHXL_GPIO_LED_D6, 0x00200104, 10},
        {CC3220SF_LAUNCHXL_GPIO_LED_D5, 0x00200108, 11},
    };
    ASSERT_EQ(GPIO_config.numberOfPinConfigs, 5u);
    EXPECT_EQ(GPIO_config.numberOfCallbacks, 2u);
    for (const PinEntry& e : entries) {
        SCOPED_TRACE(e.index);
        // The output level is cleared first because GPIO_write stores it in this same word, and
        // the test must not depend on what ran before.
        uint32_t word = GPIO_config.pinConfigs[e.index] & ~GPIO_CFG_OUT_HIGH;
        EXPECT_EQ(word, e.word);
        EXPECT_EQ(gpio_number(word), e.gpio);
    }
    // Relies on the two buttons holding entries 0 and 1. Masking with all the interrupt bits makes
    // an entry with a further edge or another trigger fail too.
    for (int button = 0; button < 2; button++) {
        EXPECT_EQ(GPIO_config.pinConfigs[button] & (GPIO_CFG_INPUT | GPIO_CFG_INT_MASK),
                  GPIO_CFG_INPUT | GPIO_CFG_INT_RISING);
    }
}

TEST(Board, GpioWritesToTheLightsAreRecordedInTheirEntries) {
    GPIO_init();
    for (int index = CC3220SF_LAUNCHXL_GPIO_LED_D7; index <= CC3220SF_LAUNCHXL_GPIO_LED_D5; index++) {
        SCOPED_TRACE(index);
        // Taken with the level bit clear, so the light's starting state does not matter: writing 1
        // must add exactly that bit and writing 0 must bring back this word.
        uint32_t word = GPIO_config.pinConfigs[index] & ~GPIO_CFG_OUT_HIGH;
        GPIO_write(index, 1);
        EXPECT_EQ(GPIO_config.pinConfigs[index], word | GPIO_CFG_OUT_HIGH);
        GPIO_write(index, 0);
        EXPECT_EQ(GPIO_config.pinConfigs[index], word);
    }
}

TEST(Board, Spi1IsTheGeneralPurposePortOnPins5To8) {
    ASSERT_EQ(SPI_count, 2);
    const SPI_HWAttrs* spi1 = SPI_config[CC3220SF_LAUNCHXL_SPI1].hwAttrs;
    // Listed in package pin order, so that element i must sit on pin 5 + i.
    const uint16_t pins[] = {spi1->clkPin, spi1->misoPin, spi1->mosiPin, spi1->csPin};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(package_pin(pins[i]), 5 + i);
        EXPECT_EQ(pin_mode(pins[i]), 7);
    }
    EXPECT_EQ(spi1->intNum, 192);
    EXPECT_EQ(spi1->csControl, 0u);
    EXPECT_EQ(spi1->csPolarity, 0u);
    const SPI_HWAttrs* spi0 = SPI_config[CC3220SF_LAUNCHXL_SPI0].hwAttrs;
    EXPECT_EQ(spi0->intNum, 193);
    EXPECT_EQ(spi0->clkPin, SPI_PIN_NONE);

    std::vector<uint32_t> frames;
    host::spi_attach(5, [&](uint32_t frame) { frames.push_back(frame); });
    SPI_Params params;
    SPI_Params_init(&params);
    params.dataSize = 32;
    SPI_Handle spi = SPI_open(CC3220SF_LAUNCHXL_SPI1, &params);
    ASSERT_NE(spi, nullptr);
    // With dataSize 32 a count of 1 is one whole 32-bit frame, so the device must see a single
    // word and not four bytes.
    uint32_t tx = 0x0E00029A;
    SPI_Transaction t = {1, &tx, nullptr, nullptr};
    EXPECT_TRUE(SPI_transfer(spi, &t));
    SPI_close(spi);
    EXPECT_EQ(frames, std::vector<uint32_t>{0x0E00029A});
}

TEST(Board, Adc1SamplesPackagePin60) {
    EXPECT_EQ(ADC_config[CC3220SF_LAUNCHXL_ADC0].hwAttrs->adcPin, 0x103Au);
    EXPECT_EQ(ADC_config[CC3220SF_LAUNCHXL_ADC1].hwAttrs->adcPin, 0x183Bu);
    auto level = [](void* uv, uint32_t* microvolts, uint32_t n) {
        std::fill_n(microvolts, n, *static_cast<uint32_t*>(uv));
    };
    // The two neighbouring inputs get different levels: reading pin 59 by mistake would give a
    // code near 0 instead of 4095, the largest 12-bit value.
    uint32_t none = 0, full = 1467000;
    host::adc_attach(59, {level, nullptr, &none});
    host::adc_attach(60, {level, nullptr, &full});
    ADC_Handle adc = ADC_open(CC3220SF_LAUNCHXL_ADC1, nullptr);
    ASSERT_NE(adc, nullptr);
    uint16_t code = 0;
    EXPECT_EQ(ADC_convert(adc, &code), ADC_STATUS_SUCCESS);
    ADC_close(adc);
    EXPECT_EQ(code, 4095);
}

TEST(Board, Uart0IsTheConsoleOnPins55And57) {
    const UART_HWAttrs* uart0 = UART_config[CC3220SF_LAUNCHXL_UART0].hwAttrs;
    EXPECT_EQ(uart0->txPin, 0x0336);
    EXPECT_EQ(package_pin(uart0->rxPin), 57);
    EXPECT_EQ(pin_mode(uart0->rxPin), 3);
    EXPECT_EQ(uart0->flowControl, 0u);
    EXPECT_EQ(uart0->ringBufSize, 32u);
    const UART_HWAttrs* uart1 = UART_config[CC3220SF_LAUNCHXL_UART1].hwAttrs;
    EXPECT_EQ(package_pin(uart1->txPin), 7);
    EXPECT_EQ(package_pin(uart1->rxPin), 8);
    EXPECT_EQ(pin_mode(uart1->txPin), 5);
}

TEST(Board, PowerPolicyStaysOffSoDeepSleepNeverHappens) {
    EXPECT_FALSE(Power_config.enablePolicy);
    ASSERT_EQ(Power_config.numPins, 31u);
    for (uint32_t i = 0; i < Power_config.numPins; i++) {
        const Power_ParkInfo& park = Power_config.pinParkDefs[i];
        // A UART line idles high, so the two console pins are parked with a pull-up while the
        // others are pulled down.
        bool console = park.pin == 55 || park.pin == 57;
        EXPECT_EQ(park.parkState, console ? Power_PARK_WEAK_PULL_UP : Power_PARK_WEAK_PULL_DOWN)
            << "pin " << int(park.pin);
    }
    CC3220SF_LAUNCHXL_initGeneral();
    kernel::sleep_us(20000);  // every firmware thread blocked: the chip idles
    EXPECT_FALSE(Power_deepSleepEntered());
}

TEST(Board, DmaControlTableIsAlignedAndErrorsGoToTheHandler) {
    // The DMA controller needs its control table on a 1024-byte boundary, so the remainder must be
    // 0.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(UDMA_config.controlBaseAddr) % 1024, 0u);
    EXPECT_EQ(UDMA_config.intNum, 63u);
    EXPECT_EQ(UDMA_config.intPriority, 0xFFu);
    EXPECT_EQ(UDMA_config.dmaErrorFxn, &dmaErrorFxn);
}

}  // namespace
