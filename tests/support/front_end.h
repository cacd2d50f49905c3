// Fixture for tests of the RF front end and the sweep: a fresh virtual front
// end per test, the synthesizer link opened once per program.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/console.h"
#include "platform/host/devices.h"
#include "platform/rf/rf_frontend.h"
#include "drivers/ADC.h"
#include "drivers/SPI.h"
#include "node/node_app.h"
#include "rf/pll.h"

class FrontEndTest : public ConsoleTest {
protected:
    void SetUp() override {
        host::rf::install();
        host::adc_set_fault({});
        PLL_SPI = link();
        host::rf::clear_frames();
        scene("floor 0");
        ConsoleTest::SetUp();
    }
    void TearDown() override { host::adc_set_fault({}); }

    static void scene(const std::string& text) {
        std::string error;
        ASSERT_TRUE(host::rf::set_scene(text, &error)) << error;
    }
    // The frame the node sends for `data` in register `reg`.
    static uint32_t frame(int reg, uint32_t data) { return (uint32_t)reg << 25 | data << 1; }

private:
    static SPI_Handle link() {
        static SPI_Handle spi = [] {
            ADC_init();
            SPI_init();
            return myInitSPI();
        }();
        return spi;
    }
};
