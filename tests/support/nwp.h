// Test support for the network processor: its event thread, started once per
// test program as the node's start-up does, and a clean processor per test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/host/devices.h"
#include "platform/host/kernel_host.h"
#include "platform/host/network.h"
#include "platform/nwp/nwp_host.h"
#include "tests/support/console.h"
#include "tests/support/poll.h"
#include "kernel.h"
#include "network_if/network_if.h"
#include "node/threads.h"
#include "settings.h"

inline void start_event_thread() {
    static std::once_flag once;
    std::call_once(once, [] { ASSERT_EQ(0, CreateDetachedThread(NODE_THREADS[SL_TASK_THREAD], sl_Task)); });
}

// Console output collected until it ends with `tail` (or the wait's limit
// has passed): handlers print on the event thread.
inline std::string console_until(const std::string& tail) {
    return e2e::console_until([&](const std::string& out) { return out.ends_with(tail); });
}

inline bool status_has(uint32_t bits) { return (g_ulStatus.load() & bits) == bits; }

// Every test starts with a powered-off processor, default options and a
// clear status word, and leaves it so.
class NwpTest : public ::testing::Test {
protected:
    void SetUp() override {
        start_event_thread();
        reset();
        kernel::set_time_scale(50);
    }
    void TearDown() override {
        reset();
        kernel::set_time_scale(1);
    }
    static void reset() {
        host::nwp_reset();
        host::network_bypass(false);
        host::nwp::settings() = host::nwp::Settings{};
        InitializeAppVariables();
        host::uart_take_output();
    }
    static std::string console() { return host::uart_take_output(); }
    static SlWlanSecParams_t wpa(const char* passphrase) {
        return SlWlanSecParams_t{SL_WLAN_SEC_TYPE_WPA_WPA2, (signed char*)passphrase,
                                 (uint8_t)strlen(passphrase)};
    }
    static int16_t connect(const char* name, const SlWlanSecParams_t& sec) {
        return sl_WlanConnect((const signed char*)name, (int16_t)strlen(name), NULL, &sec, NULL);
    }
    static bool joined() { return status_has(STATUS_LINK_UP | STATUS_ADDRESS_READY); }
    // The default access point with the configured passphrase, fully joined.
    static void join_lab_ap() {
        ASSERT_EQ(ROLE_STA, sl_Start(NULL, NULL, NULL));
        ASSERT_EQ(0, connect(SKARVEL_SSID, wpa(SKARVEL_PASSPHRASE)));
        ASSERT_TRUE(e2e::eventually(joined, 10000));
    }
};
