// The node's identity and its per-cycle join.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/nwp.h"
#include "board/CC3220SF_LAUNCHXL.h"
#include "drivers/GPIO.h"
#include "messaging/announce.h"
#include "network_if/mqtt_if.h"

namespace {

// The identifier is derived once and then kept, so one left by an earlier test would hide what the
// code under test does; it is emptied before each test.
class Identity : public NwpTest {
protected:
    void SetUp() override {
        NwpTest::SetUp();
        memset(ClientId, 0, sizeof(ClientId));
    }
};

TEST_F(Identity, MacBecomesTheClientIdOnce) {
    struct Case {
        uint8_t mac[6];
        const char* id;
    };
    // The second address has bytes below 0x10: 0x0a must become "0a" and 0x00 "00", or the
    // identifier would be shorter than twelve characters.
    const Case cases[] = {
        {{0x98, 0x84, 0xe3, 0xf6, 0x64, 0x3f}, "9884e3f6643f"},
        {{0x00, 0x0a, 0xf0, 0xff, 0x01, 0x10}, "000af0ff0110"},
    };
    for (const Case& c : cases) {
        // Without this the second case would still see the identifier of the first.
        memset(ClientId, 0, sizeof(ClientId));
        SetClientIdNamefromMacAddress(c.mac);
        EXPECT_STREQ(c.id, ClientId);
        EXPECT_EQ('\0', ClientId[12]);
        // Would give "010203040506" if a second call were allowed to replace the identifier.
        const uint8_t other[6] = {1, 2, 3, 4, 5, 6};
        SetClientIdNamefromMacAddress(other);
        EXPECT_STREQ(c.id, ClientId) << "derived once per power-up";
    }
}

std::string border() { return "\t" + std::string(44, '=') + "\n\r"; }

TEST_F(Identity, BannerShowsTheProcessorsRecords) {
    // Changes the last byte, so the banner and the identifier ending in 40 prove that the address
    // comes from the processor's settings.
    host::nwp::settings().mac[5] = 0x40;
    ASSERT_EQ(ROLE_STA, sl_Start(NULL, NULL, NULL));
    SlDeviceVersion_t v = {};
    uint8_t opt = SL_DEVICE_GENERAL_VERSION;
    uint16_t len = sizeof(v);
    ASSERT_EQ(0, sl_DeviceGet(SL_DEVICE_GENERAL, &opt, &len, (uint8_t*)&v));
    char records[256];
    // The expected version lines are built from the processor's own answer, so the test does not
    // depend on particular version numbers.
    snprintf(records, sizeof(records),
             "\t CHIP: 0x%x\n\r\t MAC:  %d.%d.%d.%d\n\r\t PHY:  %d.%d.%d.%d\n\r\t NWP:  %d.%d.%d.%d\n\r"
             "\t ROM:  %d\n\r",
             (unsigned)v.ChipId, v.FwVersion[0], v.FwVersion[1], v.FwVersion[2], v.FwVersion[3], v.PhyVersion[0],
             v.PhyVersion[1], v.PhyVersion[2], v.PhyVersion[3], v.NwpVersion[0], v.NwpVersion[1], v.NwpVersion[2],
             v.NwpVersion[3], v.RomVersion);

    EXPECT_EQ(0, DisplayAppBanner("Skarvel Demo", "1.0.0"));
    EXPECT_EQ("\n\r" + border() + "\t   Skarvel Demo Example Ver: 1.0.0\n\r" + border() + "\n\r" + records +
                  "\t HOST: 2.0.1.22\n\r\t MAC address: 98:84:e3:f6:64:40\n\r\n\r" + border() + "\n\r",
              console());
    EXPECT_STREQ("9884e3f66440", ClientId);
}

// The processor is not started here, so the address query fails. The banner then shows zeros, but
// no identifier may be made from them, since a derived one is kept.
TEST_F(Identity, NoIdentityWithoutTheMacAddress) {
    EXPECT_EQ(SL_ERROR_NOT_STARTED, DisplayAppBanner("Skarvel Demo", "1.0.0"));
    EXPECT_NE(std::string::npos, console().find("\t MAC address: 00:00:00:00:00:00\n\r"));
    EXPECT_STREQ("", ClientId);
}

const char* const kBanner =
    "\n\n\n\r\t\t *************************************************\n\r"
    "\t\t    CC3220 Skarvel Demo Application       \n\r"
    "\t\t *************************************************\n\r\n\n\n\r";

// Asks whether the configured broker name has a route on the simulated network; the address found
// is not looked at.
bool routed_to_broker() {
    std::string host;
    uint16_t port = 0;
    return host::network_route(SKARVEL_BROKER_HOST, SKARVEL_BROKER_PORT, &host, &port);
}

using CycleJoin = NwpTest;

TEST_F(CycleJoin, JoinsTheConfiguredNetworkInStationRole) {
    kernel::set_time_scale(20);
    // Starts the processor in the other role, so the join has to go through the switch to station
    // whose lines are checked below.
    host::nwp::settings().apRole = true;
    const int timers = kernel::timers_alive();
    // Lit beforehand, so that the check for dark LEDs shows that the join switched it off.
    GPIO_write(CC3220SF_LAUNCHXL_GPIO_LED_D6, 1);
    EXPECT_EQ(0, Mqtt_IF_Connect());
    const std::string out = console();
    // rfind() with position 0 can match at the very start only, so this requires the output to
    // begin with the banner.
    EXPECT_EQ(0u, out.rfind(kBanner, 0)) << out;
    for (const char* line : {"Device came up in Access-Point mode\n\r",
                             "Switching Networking mode on application request\n\r",
                             "Device came up in Station mode\n\r", "\n\rDevice has connected to " SKARVEL_SSID "\n\r",
                             "Device IP Address is 127.0.0.1 \n\r\n\r"})
        EXPECT_NE(std::string::npos, out.find(line)) << line;
    EXPECT_EQ(std::string::npos, out.find(SKARVEL_PASSPHRASE)) << "the passphrase is never shown";
    EXPECT_TRUE(routed_to_broker());
    for (int led : {CC3220SF_LAUNCHXL_GPIO_LED_D7, CC3220SF_LAUNCHXL_GPIO_LED_D6, CC3220SF_LAUNCHXL_GPIO_LED_D5})
        EXPECT_EQ(0, host::gpio_level(led)) << led;
    EXPECT_EQ(timers + 1, kernel::timers_alive()) << "the blink timer gone, the announce timer running";
    // The join leaves the announce timer running; it is stopped here so that it does not fire into
    // later tests.
    AnnounceTimerDeinitStop();
}

}  // namespace
