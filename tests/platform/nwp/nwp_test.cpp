// The simulated network processor: roles, joins on kernel time, the events it
// sends, its records, its clock, and the network it opens to the broker.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/nwp.h"

namespace {

// The console lines the tests compare character for character, so the spaces before the line ends
// and the \n\r order are part of the expectation. This first one is a format string that
// connected_line() fills in.
const char* const kConnectedLine = "[WLAN EVENT] STA Connected to the AP: %s , BSSID: %x:%x:%x:%x:%x:%x\n\r";
const char* const kIpLine = "[NETAPP EVENT] IP acquired by the device\n\r";
const char* const kOnRequestLine = "Device disconnected from the AP on application's request \n\r";
const char* const kErrorLine = "Device disconnected from the AP on an ERROR..!! \n\r";

// Builds the expected console line from g_ucConnectionBSSID as it stands at the time of the call.
// Call it only once the join has been reported, or it formats an older address. %x drops leading
// zeros, so a first byte of 0x02 appears as "2".
std::string connected_line(const char* name) {
    char line[160];
    const uint8_t* b = g_ucConnectionBSSID;
    snprintf(line, sizeof(line), kConnectedLine, name, b[0], b[1], b[2], b[3], b[4], b[5]);
    return line;
}

// Asks the simulated network for a route to broker.lab:1883 and returns whether there is one. Both
// out parameters are optional. They are written even when the answer is no, so the return value
// decides whether they mean anything.
bool routed(std::string* host = nullptr, uint16_t* port = nullptr) {
    std::string h;
    uint16_t p = 0;
    bool ok = host::network_route("broker.lab", 1883, &h, &p);
    if (host) *host = h;
    if (port) *port = p;
    return ok;
}

using NwpRoles = NwpTest;
using NwpJoin = NwpTest;
using NwpRecords = NwpTest;
using NwpNetwork = NwpTest;

// The suite names are aliases of NwpTest, so they all run on the same fixture class and differ
// only in the name they are reported under.
TEST_F(NwpRoles, ComesUpInTheConfiguredRole) {
    struct Case {
        bool apRole;
        int16_t role;
    };
    for (Case c : {Case{false, ROLE_STA}, Case{true, ROLE_AP}}) {
        SCOPED_TRACE(c.apRole);
        reset();
        // The role is set after reset() and before sl_Start(), whose return value is the role the
        // processor came up in.
        host::nwp::settings().apRole = c.apRole;
        EXPECT_EQ(c.role, sl_Start(NULL, NULL, NULL));
        EXPECT_EQ(c.role, sl_Start(NULL, NULL, NULL)) << "a second start keeps the running role";
        if (c.role == ROLE_AP) {
            // The access point has its own address: the bring-up waits for it.
            EXPECT_EQ(kIpLine, console_until(kIpLine));
            EXPECT_TRUE(status_has(STATUS_ADDRESS_READY));
        }
        EXPECT_EQ(0, sl_Stop(200));
    }
}

// A mode change is stored, not applied: the start that follows it while the processor still runs
// reports ROLE_STA, and only a stop followed by a start brings up ROLE_P2P. Setting the mode needs
// a running processor, and an unsupported mode is refused without disturbing the role.
TEST_F(NwpRoles, SetModeTakesEffectAtTheNextStart) {
    EXPECT_EQ(SL_ERROR_NOT_STARTED, sl_WlanSetMode(ROLE_AP));
    ASSERT_EQ(ROLE_STA, sl_Start(NULL, NULL, NULL));
    EXPECT_EQ(SL_ERROR_GENERAL, sl_WlanSetMode(1));
    EXPECT_EQ(0, sl_WlanSetMode(ROLE_P2P));
    EXPECT_EQ(ROLE_STA, sl_Start(NULL, NULL, NULL));
    EXPECT_EQ(0, sl_Stop(255));
    EXPECT_EQ(ROLE_P2P, sl_Start(NULL, NULL, NULL));
    EXPECT_EQ(0, sl_Stop(255));
    EXPECT_EQ(ROLE_P2P, sl_Start(NULL, NULL, NULL)) << "the role is kept across stops";
    EXPECT_EQ(SL_ERROR_GENERAL, connect(SKARVEL_SSID, wpa(SKARVEL_PASSPHRASE))) << "only a station joins";
}

// Stopping is idempotent, so cleanup code may call it without knowing the state.
TEST_F(NwpRoles, StopWhenStoppedSucceeds) { EXPECT_EQ(0, sl_Stop(200)); }

TEST_F(NwpJoin, EventsFollowAfterTheJoinTime) {
    host::nwp::settings().joinMs = 2000;
    ASSERT_EQ(ROLE_STA, sl_Start(NULL, NULL, NULL));
    // Taken before the request, so the measured span covers the whole join and can't come out
    // below joinMs by accident.
    const uint64_t requested = kernel::now_ms();
    ASSERT_EQ(0, connect(SKARVEL_SSID, wpa(SKARVEL_PASSPHRASE)));
    ASSERT_TRUE(e2e::eventually(joined, 10000));
    const uint64_t elapsed = kernel::now_ms() - requested;
    EXPECT_GE(elapsed, 2000u);
    // The upper bound leaves 2000 ms of kernel time for event handling and for the polling in
    // eventually().
    EXPECT_LT(elapsed, 4000u);
    // Comparing the whole text also fixes the order: the connection is reported before the
    // address, with nothing printed ahead of it.
    EXPECT_EQ(connected_line(SKARVEL_SSID) + kIpLine, console_until(kIpLine));
    EXPECT_STREQ(SKARVEL_SSID, (const char*)g_ucConnectionSSID);
    EXPECT_EQ(0x02, g_ucConnectionBSSID[0]) << "a locally administered address";
}

// A join that can't succeed is still accepted with 0. The caller learns of the failure only by the
// absence of events, so each case checks that status, console and route all stay untouched.
TEST_F(NwpJoin, NoEventsForAWrongNameTypeOrPassphrase) {
    struct Case {
        const char* what;
        bool noDefaultAp;
        const char* name;
        SlWlanSecParams_t sec;
    };
    // The security parameters hold plain pointers to the key, so these arrays are static and
    // outlive every case that refers to them.
    static char open[] = "";
    static char wrong[] = "MarbleOrchid42y";
    // Holds 15 characters but is passed with length 14 below, so the length, not the terminator,
    // has to decide where the key ends.
    static char prefix[] = "MarbleOrchid42x";
    const Case cases[] = {
        {"unknown name", false, "LabAp", wpa(SKARVEL_PASSPHRASE)},
        {"open attempt on a secured network", false, SKARVEL_SSID, {SL_WLAN_SEC_TYPE_OPEN, (signed char*)open, 0}},
        {"wrong passphrase", false, SKARVEL_SSID, wpa(wrong)},
        {"passphrase cut short", false, SKARVEL_SSID, {SL_WLAN_SEC_TYPE_WPA_WPA2, (signed char*)prefix, 14}},
        {"secured attempt on an open network", false, "Cafe", wpa(SKARVEL_PASSPHRASE)},
        {"default network off the air", true, SKARVEL_SSID, wpa(SKARVEL_PASSPHRASE)},
        {"empty name", false, "", wpa(SKARVEL_PASSPHRASE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        host::nwp::settings().joinMs = 500;
        host::nwp::settings().noDefaultAp = c.noDefaultAp;
        host::nwp::settings().aps = {{"Cafe", ""}};
        ASSERT_EQ(ROLE_STA, sl_Start(NULL, NULL, NULL));
        EXPECT_EQ(0, connect(c.name, c.sec)) << "the outcome comes as events, or not at all";
        // Absence can only be shown by outwaiting the event: 1500 ms of kernel time is three times
        // the 500 ms join time set above.
        kernel::sleep_us(1500000);
        EXPECT_EQ(0u, g_ulStatus.load());
        EXPECT_EQ("", console());
        EXPECT_FALSE(routed());
    }
}

// Joins networks that exist only through the settings, with the default one off the air, so a
// success can't come from the default network.
TEST_F(NwpJoin, AddedNetworksOpenOrSecured) {
    static char key[] = "pw-12345678";
    struct Case {
        const char* name;
        SlWlanSecParams_t sec;
    };
    // The open case passes a NULL key of length 0, which must be accepted. The secured case uses
    // the same array for the network's passphrase and for the join.
    for (Case c : {Case{"Cafe", {SL_WLAN_SEC_TYPE_OPEN, NULL, 0}}, Case{"Lab2", wpa(key)}}) {
        SCOPED_TRACE(c.name);
        reset();
        host::nwp::settings().noDefaultAp = true;
        host::nwp::settings().aps = {{"Cafe", ""}, {"Lab2", key}};
        ASSERT_EQ(ROLE_STA, sl_Start(NULL, NULL, NULL));
        ASSERT_EQ(0, connect(c.name, c.sec));
        ASSERT_TRUE(e2e::eventually(joined, 10000));
        EXPECT_EQ(connected_line(c.name) + kIpLine, console_until(kIpLine));
    }
}

// Unlike a wrong name or passphrase, these mistakes are reported by the return value of the call
// itself: a stopped processor, a missing name, a negative length and a name that is too long.
TEST_F(NwpJoin, ImmediateErrors) {
    EXPECT_EQ(SL_ERROR_NOT_STARTED, connect(SKARVEL_SSID, wpa(SKARVEL_PASSPHRASE)));
    ASSERT_EQ(ROLE_STA, sl_Start(NULL, NULL, NULL));
    const SlWlanSecParams_t sec = wpa(SKARVEL_PASSPHRASE);
    EXPECT_EQ(SL_ERROR_GENERAL, sl_WlanConnect(NULL, 5, NULL, &sec, NULL));
    EXPECT_EQ(SL_ERROR_GENERAL, sl_WlanConnect((const signed char*)"x", -1, NULL, &sec, NULL));
    // One byte more than the 32 that an 802.11 network name may have.
    const std::string longName(33, 'n');
    EXPECT_EQ(SL_ERROR_GENERAL, sl_WlanConnect((const signed char*)longName.c_str(), 33, NULL, &sec, NULL));
}

// The stop comes before the 1000 ms join time is over. The processor is then started again, so
// that a join or event surviving the stop would have a running processor to show up on.
TEST_F(NwpJoin, StopCancelsAJoinAndDropsItsEvents) {
    host::nwp::settings().joinMs = 1000;
    ASSERT_EQ(ROLE_STA, sl_Start(NULL, NULL, NULL));
    ASSERT_EQ(0, connect(SKARVEL_SSID, wpa(SKARVEL_PASSPHRASE)));
    EXPECT_EQ(0, sl_Stop(200));
    ASSERT_EQ(ROLE_STA, sl_Start(NULL, NULL, NULL));
    // Twice the join time, long enough for a join that was not cancelled to complete.
    kernel::sleep_us(2000000);
    EXPECT_EQ(0u, g_ulStatus.load());
    EXPECT_EQ("", console());
}

TEST_F(NwpJoin, DisconnectOnRequestGivesReason200) {
    EXPECT_EQ(SL_ERROR_NOT_STARTED, sl_WlanDisconnect());
    join_lab_ap();
    // Reads away the output of the join, so that the comparison further down sees the disconnect
    // line alone.
    console_until(kIpLine);
    EXPECT_EQ(0, sl_WlanDisconnect());
    // The status is cleared by the disconnect event, which arrives after sl_WlanDisconnect() has
    // returned, hence the wait.
    ASSERT_TRUE(e2e::eventually([] { return g_ulStatus.load() == 0; }, 1000));
    EXPECT_EQ(kOnRequestLine, console_until(kOnRequestLine));
    EXPECT_NE(0, sl_WlanDisconnect()) << "no association left to end";
}

TEST_F(NwpJoin, NewJoinEndsTheCurrentAssociationFirst) {
    host::nwp::settings().aps = {{"Cafe-Lounge", ""}};
    join_lab_ap();
    console_until(kIpLine);
    const SlWlanSecParams_t open = {SL_WLAN_SEC_TYPE_OPEN, NULL, 0};
    ASSERT_EQ(0, connect("Cafe-Lounge", open));
    // Must come before the wait for joined: until the disconnect event is handled, the status
    // still describes the first association and joined could be true too early.
    EXPECT_EQ(kOnRequestLine, console_until(kOnRequestLine));
    ASSERT_TRUE(e2e::eventually(joined, 10000));
    EXPECT_EQ(connected_line("Cafe-Lounge") + kIpLine, console_until(kIpLine));
}

// Follows the route through the whole life of a link: absent while stopped, absent while started
// but not joined, present after the join, and gone as soon as sl_Stop() returns.
TEST_F(NwpNetwork, BrokerReachableOnlyOnceJoined) {
    EXPECT_FALSE(routed()) << "processor stopped";
    ASSERT_EQ(ROLE_STA, sl_Start(NULL, NULL, NULL));
    EXPECT_FALSE(routed()) << "not joined";
    ASSERT_EQ(0, connect(SKARVEL_SSID, wpa(SKARVEL_PASSPHRASE)));
    ASSERT_TRUE(e2e::eventually([] { return routed(); }, 10000));
    EXPECT_EQ(0, sl_Stop(200));
    EXPECT_FALSE(routed()) << "processor stopped again";
}

TEST_F(NwpNetwork, ForwardsToTheGivenBroker) {
    struct Case {
        std::string brokerHost;
        uint16_t brokerPort;
        std::string host;
        uint16_t port;
    };
    for (const Case& c : {Case{"", 0, "broker.lab", 1883}, Case{"127.0.0.1", 18830, "127.0.0.1", 18830}}) {
        SCOPED_TRACE(c.host);
        host::nwp::settings().brokerHost = c.brokerHost;
        host::nwp::settings().brokerPort = c.brokerPort;
        host::network_bypass(true);
        std::string h;
        uint16_t p = 0;
        EXPECT_TRUE(routed(&h, &p)) << "bypassed: no processor needed";
        EXPECT_EQ(c.host, h);
        EXPECT_EQ(c.port, p);
    }
    // The processor is never started in this test, so without the bypass there is no route left.
    host::network_bypass(false);
    EXPECT_FALSE(routed());
}

// Each way of losing the link must run the registered cut exactly once and remove the route. Both
// are checked without waiting, so they have to be done when the call that drops the link returns.
// The console line comes through an event and is waited for.
TEST_F(NwpNetwork, LinkDownCutsRunWhenTheLinkGoes) {
    struct Case {
        const char* how;
        std::function<void()> drop;
        const char* line;
    };
    const Case cases[] = {
        {"stop", [] { sl_Stop(200); }, ""},
        {"disconnect", [] { sl_WlanDisconnect(); }, kOnRequestLine},
        {"access point lost", [] { host::network_lose_ap(); }, kErrorLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        reset();
        std::atomic<int> cuts{0};
        // The callback refers to a local of this loop pass, so its token has to be removed before
        // the pass ends.
        int token = host::network_on_link_down([&] { cuts++; });
        join_lab_ap();
        console_until(kIpLine);
        // Joining by itself must not count as a cut.
        EXPECT_EQ(0, cuts.load());
        c.drop();
        EXPECT_EQ(1, cuts.load());
        EXPECT_FALSE(routed());
        EXPECT_EQ(c.line, console_until(c.line));
        host::network_remove_link_down(token);
    }
}

TEST_F(NwpNetwork, RemovedCutIsNotCalled) {
    std::atomic<int> kept{0}, removed{0};
    // Declared ahead of its callback because the lambda captures it by reference and reads it when
    // it runs, after the registration has stored the token.
    int selfToken = 0;
    int keptToken = host::network_on_link_down([&] { kept++; });
    int removedToken = host::network_on_link_down([&] { removed++; });
    // A cut that removes itself while the cuts are being run. The others must still be called, and
    // the second round must work without it.
    selfToken = host::network_on_link_down([&] { host::network_remove_link_down(selfToken); });
    host::network_remove_link_down(removedToken);
    host::network_lose_ap();
    EXPECT_EQ(0, kept.load()) << "no link, nothing to cut";
    for (int i = 0; i < 2; i++) {
        join_lab_ap();
        host::network_lose_ap();
        // The next join_lab_ap() must not start on a status left over from the previous round.
        ASSERT_TRUE(e2e::eventually([] { return g_ulStatus.load() == 0; }, 1000)) << "the disconnect event came";
    }
    EXPECT_EQ(2, kept.load());
    EXPECT_EQ(0, removed.load());
    host::network_remove_link_down(keptToken);
}

// Losing the access point ends the association but doesn't take the network off the air: the same
// processor joins it again without a restart.
TEST_F(NwpNetwork, AccessPointComesBackAfterItWasLost) {
    join_lab_ap();
    host::network_lose_ap();
    ASSERT_TRUE(e2e::eventually([] { return g_ulStatus.load() == 0; }, 1000));
    ASSERT_EQ(0, connect(SKARVEL_SSID, wpa(SKARVEL_PASSPHRASE)));
    EXPECT_TRUE(e2e::eventually(joined, 10000));
}

TEST_F(NwpRecords, MacAddressFromTheOptions) {
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0xfe};
    memcpy(host::nwp::settings().mac, mac, 6);
    uint8_t buf[8] = {0};
    // The length goes both ways: in, the room in the buffer, and out, the bytes written. Here 8
    // becomes 6, while 5 is refused as too small for an address.
    uint16_t len = 8;
    EXPECT_EQ(SL_ERROR_NOT_STARTED, sl_NetCfgGet(SL_NETCFG_MAC_ADDRESS_GET, NULL, &len, buf));
    ASSERT_EQ(ROLE_STA, sl_Start(NULL, NULL, NULL));
    EXPECT_EQ(0, sl_NetCfgGet(SL_NETCFG_MAC_ADDRESS_GET, NULL, &len, buf));
    EXPECT_EQ(6, len);
    EXPECT_EQ(0, memcmp(mac, buf, 6));
    len = 5;
    EXPECT_EQ(SL_ERROR_GENERAL, sl_NetCfgGet(SL_NETCFG_MAC_ADDRESS_GET, NULL, &len, buf));
    EXPECT_EQ(SL_ERROR_GENERAL, sl_NetCfgGet(99, NULL, &len, buf));
}

TEST_F(NwpRecords, Ipv4RecordHoldsTheAddressTowardsTheBroker) {
    ASSERT_EQ(ROLE_STA, sl_Start(NULL, NULL, NULL));
    // Filled with ones so that the zero expected before the join proves the call wrote the field.
    SlNetCfgIpV4Args_t ip = {1, 1, 1, 1};
    uint16_t opt = 0, len = sizeof(ip);
    EXPECT_EQ(0, sl_NetCfgGet(SL_NETCFG_IPV4_STA_ADDR_MODE, &opt, &len, (uint8_t*)&ip));
    EXPECT_EQ(0u, ip.Ip) << "no address before the join";
    ASSERT_EQ(0, connect(SKARVEL_SSID, wpa(SKARVEL_PASSPHRASE)));
    ASSERT_TRUE(e2e::eventually(joined, 10000));
    EXPECT_EQ(0, sl_NetCfgGet(SL_NETCFG_IPV4_STA_ADDR_MODE, &opt, &len, (uint8_t*)&ip));
    EXPECT_EQ(0x7F000001u, ip.Ip);
    EXPECT_EQ(1, opt) << "DHCP";
    EXPECT_EQ(sizeof(ip), len);
    // One byte short of the record: it is refused rather than filled in part.
    len = sizeof(ip) - 1;
    EXPECT_EQ(SL_ERROR_GENERAL, sl_NetCfgGet(SL_NETCFG_IPV4_STA_ADDR_MODE, &opt, &len, (uint8_t*)&ip));
}

TEST_F(NwpRecords, VersionRecord) {
    ASSERT_EQ(ROLE_STA, sl_Start(NULL, NULL, NULL));
    SlDeviceVersion_t v = {};
    // Selects the record within SL_DEVICE_GENERAL. read_clock() uses the same call with another
    // option.
    uint8_t opt = SL_DEVICE_GENERAL_VERSION;
    uint16_t len = sizeof(v);
    EXPECT_EQ(20u, sizeof(v));
    EXPECT_EQ(0, sl_DeviceGet(SL_DEVICE_GENERAL, &opt, &len, (uint8_t*)&v));
    EXPECT_EQ(20, len);
    EXPECT_NE(0u, v.ChipId);
    len = 19;
    EXPECT_EQ(SL_ERROR_GENERAL, sl_DeviceGet(SL_DEVICE_GENERAL, &opt, &len, (uint8_t*)&v));
}

// Fields without a parameter stay zero through the initializer. Nothing is validated, so
// impossible dates can be built for the refusal test.
SlDateTime_t date_time(uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s) {
    SlDateTime_t t = {};
    t.tm_year = y;
    t.tm_mon = mo;
    t.tm_day = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return t;
}

// Hands back the status without checking it, since callers expect refusals as well as success.
int16_t set_clock(const SlDateTime_t& t) {
    return sl_DeviceSet(SL_DEVICE_GENERAL, SL_DEVICE_GENERAL_DATE_TIME, sizeof(t), (const uint8_t*)&t);
}

// Checks the status and the 44-byte length itself, so callers need a running processor and only
// look at the date. These checks don't stop the test; a failed read still returns a record.
SlDateTime_t read_clock() {
    SlDateTime_t t = {};
    uint8_t opt = SL_DEVICE_GENERAL_DATE_TIME;
    uint16_t len = sizeof(t);
    EXPECT_EQ(0, sl_DeviceGet(SL_DEVICE_GENERAL, &opt, &len, (uint8_t*)&t));
    EXPECT_EQ(44, len);
    return t;
}

TEST_F(NwpRecords, ClockRunsOnKernelTimeAcrossStops) {
    // Thirty seconds before midnight on 28 February of a leap year. Sleeping 45 s must carry the
    // clock to 29 February 00:00:15, through the second, minute, hour and day at once.
    SlDateTime_t t = date_time(2016, 2, 28, 23, 59, 30);
    EXPECT_EQ(SL_ERROR_NOT_STARTED, set_clock(t));
    ASSERT_EQ(ROLE_STA, sl_Start(NULL, NULL, NULL));
    ASSERT_EQ(0, set_clock(t));
    EXPECT_EQ(0, sl_Stop(200));
    // The processor is off during the sleep, so the clock has to advance on kernel time and not on
    // the processor's running time.
    kernel::sleep_us(45 * 1000000ull);
    ASSERT_EQ(ROLE_STA, sl_Start(NULL, NULL, NULL));
    SlDateTime_t now = read_clock();
    EXPECT_EQ(2016u, now.tm_year);
    EXPECT_EQ(2u, now.tm_mon);
    EXPECT_EQ(29u, now.tm_day) << "a leap year";
    EXPECT_EQ(0u, now.tm_hour);
    EXPECT_EQ(0u, now.tm_min);
    EXPECT_GE(now.tm_sec, 15u);
    // Allows up to 10 s of kernel time for the calls around the sleep.
    EXPECT_LT(now.tm_sec, 25u);
}

TEST_F(NwpRecords, ClockRefusesADateThatDoesNotExist) {
    ASSERT_EQ(ROLE_STA, sl_Start(NULL, NULL, NULL));
    ASSERT_EQ(0, set_clock(date_time(2017, 7, 3, 9, 5, 7)));
    // Each entry breaks one rule or more: a month or day out of range, a time past 23:59:59, or a
    // year outside the accepted span. 2100 divides by 100 but not by 400, so it has no 29
    // February, while 2000 has one and is accepted below.
    const SlDateTime_t refused[] = {
        date_time(0, 0, 0, 0, 0, 0),       date_time(2017, 13, 1, 0, 0, 0), date_time(2017, 2, 29, 0, 0, 0),
        date_time(2100, 2, 29, 0, 0, 0),   date_time(2017, 4, 31, 0, 0, 0), date_time(2017, 1, 1, 24, 0, 0),
        date_time(2017, 1, 1, 0, 60, 0),   date_time(2017, 1, 1, 0, 0, 60), date_time(1969, 12, 31, 0, 0, 0),
        date_time(10000, 1, 1, 0, 0, 0),
    };
    for (const SlDateTime_t& t : refused) EXPECT_EQ(SL_ERROR_GENERAL, set_clock(t)) << t.tm_year << "-" << t.tm_mon;
    EXPECT_EQ(0, set_clock(date_time(2000, 2, 29, 23, 59, 59))) << "2000 is a leap year";
    SlDateTime_t now = read_clock();
    EXPECT_EQ(2000u, now.tm_year);
    EXPECT_EQ(29u, now.tm_day);
    // The date record is 44 bytes, so 43 is one short.
    EXPECT_EQ(SL_ERROR_GENERAL, sl_DeviceSet(SL_DEVICE_GENERAL, SL_DEVICE_GENERAL_DATE_TIME, 43, (const uint8_t*)&now));
}

TEST_F(NwpTest, PostedEventsReachTheirHandlers) {
    SlSockEvent_t sock = {};
    sock.Event = SL_SOCKET_TX_FAILED_EVENT;
    // Status, socket and a last field the console line doesn't show: this prints as socket 3,
    // reason (-1).
    sock.SocketAsyncEvent.SockTxFailData = {-1, 3, 0};
    SlDeviceEvent_t general = {};
    general.Data.Error = {1, -7};
    SlDeviceFatal_t fatal = {};
    fatal.Id = SL_DEVICE_EVENT_FATAL_SYNC_LOSS;
    SlNetAppEvent_t netapp = {};
    // An IPv6 address is announced with the same console line as an IPv4 one.
    netapp.Id = SL_NETAPP_EVENT_IPV6_ACQUIRED;
    SlWlanEvent_t wlan = {};
    wlan.Id = 99;
    host::nwp_post_event(fatal);  // dropped: the processor is off
    ASSERT_EQ(ROLE_STA, sl_Start(NULL, NULL, NULL));
    host::nwp_post_event(sock);
    host::nwp_post_event(general);
    host::nwp_post_event(fatal);
    host::nwp_post_event(netapp);
    host::nwp_post_event(wlan);
    // An id without a case of its own is reported by number. This event is posted last, so once
    // its line appears the earlier ones have been handled.
    const std::string last = "[WLAN EVENT] Unexpected event 99\n\r";
    // The single comparison covers text and order. The fatal line appears once although the event
    // was posted twice, which shows that the one posted before the start was not kept for later.
    EXPECT_EQ(std::string("[SOCK ERROR] - TX FAILED  :  socket 3 , reason (-1) \n\n"
                          "[GENERAL EVENT] - ID=[-7] Sender=[1]\n\n"
                          "[ERROR] - FATAL ERROR: Sync loss detected n\r") +
                  kIpLine + last,
              console_until(last));
}

// User plus system time in seconds for the whole process, so the work of every thread counts,
// including the one that delivers events.
double cpu_seconds() {
    rusage u;
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Waiting for events, or for a join hours away, costs no processor time.
TEST_F(NwpTest, EventThreadSleepsWhileWaiting) {
    // With this scale and a join time of 10,000,000 ms, about 2.8 hours, the join stays pending
    // throughout the measurement.
    kernel::set_time_scale(1);
    host::nwp::settings().joinMs = 10000000;
    ASSERT_EQ(ROLE_STA, sl_Start(NULL, NULL, NULL));
    ASSERT_EQ(0, connect(SKARVEL_SSID, wpa(SKARVEL_PASSPHRASE)));
    const double before = cpu_seconds();
    // Sleeps on the host's clock rather than through the kernel, because processor time is
    // compared with real time.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // A thread that spun while waiting would use up to 0.3 s here. The 0.05 s limit leaves room
    // for ordinary overhead.
    EXPECT_LT(cpu_seconds() - before, 0.05);
}

}  // namespace
