/*
 * Tests the GPIO driver by simulated presses, which reach the callback on an interrupt thread, and
 * by reading output levels back. The callback counts calls per button. Button 0 is under test and
 * button 1 is the control: tests that expect no callback press it and wait, which shows that
 * earlier presses have been dealt with.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/host/devices.h"
#include "platform/host/kernel_host.h"
#include "tests/support/poll.h"
#include "drivers/GPIO.h"

namespace {

std::atomic<int> gCalls[2];
std::atomic<bool> gInInterrupt[2];

// The arrays have two slots, so this callback may be set for index 0 and 1 only.
void on_button(uint_least8_t index) {
    gInInterrupt[index].store(kernel::in_interrupt_context());
    gCalls[index].fetch_add(1);
}

// Waits until button `index` has had `calls` callbacks in all (real time bound).
bool called(int index, int calls) {
    e2e::poll_until([&] { return gCalls[index].load() >= calls; }, 30);
    // The wait ends at `calls` or more, but only the exact count passes, so a callback too many
    // fails too.
    return gCalls[index].load() == calls;
}

class Gpio : public ::testing::Test {
protected:
    void SetUp() override {
        GPIO_init();
        for (int i = 0; i < 2; i++) {
            gCalls[i].store(0);
            GPIO_setCallback(i, on_button);
        }
        // Only the control is enabled. Button 0 stays as GPIO_init left it, disabled, and each
        // test enables it when needed.
        GPIO_enableInt(1);
    }
    void TearDown() override {
        GPIO_setCallback(0, nullptr);
        GPIO_setCallback(1, nullptr);
    }
    // Button 1 is the control: one interrupt thread delivers in order, so
    // once its callback ran, nothing of an earlier press is still on its way.
    static void settle() {
        int before = gCalls[1].load();
        host::gpio_press(1);
        ASSERT_TRUE(called(1, before + 1));
    }
};

TEST_F(Gpio, APressRunsTheCallbackInInterruptContext) {
    GPIO_enableInt(0);
    host::gpio_press(0);
    ASSERT_TRUE(called(0, 1));
    EXPECT_TRUE(gInInterrupt[0].load());
}

TEST_F(Gpio, APressWhileDisabledWaitsForTheEnable) {
    GPIO_disableInt(0);
    host::gpio_press(0);
    host::gpio_press(0);
    settle();
    EXPECT_EQ(gCalls[0].load(), 0);
    GPIO_enableInt(0);
    // Latched once, delivered once.
    ASSERT_TRUE(called(0, 1));
    settle();
    EXPECT_EQ(gCalls[0].load(), 1);
}

TEST_F(Gpio, ClearingDropsAPendingPress) {
    host::gpio_press(0);
    // The press must be latched before it is cleared; without this wait it could arrive after
    // GPIO_clearInt and still be delivered.
    settle();
    GPIO_clearInt(0);
    GPIO_enableInt(0);
    settle();
    EXPECT_EQ(gCalls[0].load(), 0);
}

TEST_F(Gpio, InitDisablesAndClearsEveryInterrupt) {
    GPIO_enableInt(0);
    GPIO_disableInt(0);
    host::gpio_press(0);
    GPIO_init();
    GPIO_enableInt(0);
    GPIO_enableInt(1);
    settle();
    EXPECT_EQ(gCalls[0].load(), 0);
}

TEST_F(Gpio, WriteAndToggleKeepTheLevelInBit19) {
    const uint_least8_t led = 3;
    // All configuration bits except the output level. Each step must leave them as they were, and
    // any nonzero value written, such as 7, reads back as 1.
    uint32_t others = GPIO_config.pinConfigs[led] & ~GPIO_CFG_OUT_HIGH;
    const struct {
        void (*op)(uint_least8_t);
        int level;
    } steps[] = {
        {[](uint_least8_t i) { GPIO_write(i, 1); }, 1}, {[](uint_least8_t i) { GPIO_write(i, 7); }, 1},
        {GPIO_toggle, 0},                               {GPIO_toggle, 1},
        {[](uint_least8_t i) { GPIO_write(i, 0); }, 0},
    };
    for (const auto& step : steps) {
        step.op(led);
        EXPECT_EQ(host::gpio_level(led), step.level);
        EXPECT_EQ(GPIO_read(led), unsigned(step.level));
        EXPECT_EQ(GPIO_config.pinConfigs[led], others | (step.level ? GPIO_CFG_OUT_HIGH : 0));
    }
}

TEST_F(Gpio, PressesOfPinsWithoutInterruptAreIgnored) {
    host::gpio_press(2);
    host::gpio_press(99);
    host::gpio_press(-1);
    settle();
    EXPECT_EQ(gCalls[0].load(), 0);
}

}  // namespace
