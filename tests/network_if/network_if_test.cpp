// Wi-Fi bring-up against the simulated processor: roles, the join and its
// waits, the operator fallback, disconnection and the address query.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/nwp.h"
#include "tests/support/node_texts.h"

namespace {

using node_texts::PROMPT;
const std::string kTooLong = "Network name too long, 32 characters at most\n\r";
// Printed from an event, so its place among the lines of a role switch is not fixed;
// without_ip_line() takes it out where that matters.
const std::string kIpLine = "[NETAPP EVENT] IP acquired by the device\n\r";

// Reads the global BSSID at the call, so the line is right only once the join has happened. The
// bytes are printed with plain %x, so 0x0a shows as "a".
std::string connected_line(const std::string& name) {
    char line[160];
    const uint8_t* b = g_ucConnectionBSSID;
    snprintf(line, sizeof(line), "[WLAN EVENT] STA Connected to the AP: %s , BSSID: %x:%x:%x:%x:%x:%x\n\r",
             name.c_str(), b[0], b[1], b[2], b[3], b[4], b[5]);
    return line;
}

// The two event lines come first because the join reports success only after the link is up and
// the address has arrived.
std::string joined_lines(const std::string& name) {
    return connected_line(name) + kIpLine + "\n\rDevice has connected to " + name +
           "\n\rDevice IP Address is 127.0.0.1 \n\r\n\r";
}

std::string could_not_connect(const std::string& name) { return "Device could not connect to " + name + "\n\r"; }

std::string trying(const std::string& name) { return "\n\rTrying to connect to AP: " + name + " ...\n\r"; }

// Removes the line of the access point's own address event, which comes at
// a moment of its own.
std::string without_ip_line(std::string out) {
    // Removes the first occurrence and leaves text without the line as it is, so it serves whether
    // or not the event came in time.
    size_t at = out.find(kIpLine);
    if (at != std::string::npos) out.erase(at, kIpLine.size());
    return out;
}

// Console output collected until it holds `line`.
std::string console_with(const std::string& line) {
    return e2e::console_until([&](const std::string& out) { return out.find(line) != std::string::npos; });
}

class NetworkIf : public NwpTest {
protected:
    void SetUp() override {
        NwpTest::SetUp();
        // Polls one kernel second apart: joins due between two polls stay so.
        kernel::set_time_scale(10);
    }
    // The name is a writable buffer because the join stores the operator's answer in it; callers
    // provide SSID_LEN_MAX + 1 bytes, room for 32 characters and the terminator.
    static int32_t connect_ap(char* name, const char* key = SKARVEL_PASSPHRASE) {
        SlWlanSecParams_t sec = wpa(key);
        return Network_IF_ConnectAP(name, sec);
    }
};

TEST_F(NetworkIf, StationRoleNeedsNoSwitch) {
    EXPECT_EQ(0, Network_IF_InitDriver(ROLE_STA));
    EXPECT_EQ("Device came up in Station mode\n\r", console());
}

TEST_F(NetworkIf, RoleSwitchOnRequest) {
    struct Case {
        bool apRole;
        uint32_t wanted;
        std::string lines;
    };
    const Case cases[] = {
        {true, ROLE_STA,
         "Device came up in Access-Point mode\n\rSwitching Networking mode on application request\n\r"
         "Device came up in Station mode\n\r"},
        {false, ROLE_AP,
         "Device came up in Station mode\n\rSwitching Networking mode on application request\n\r"
         "Device came up in Access-Point mode\n\r"},
        {false, ROLE_P2P,
         "Device came up in Station mode\n\rSwitching Networking mode on application request\n\r"
         "Device came up in P2P mode\n\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        // A requested role outlives a restart of the processor, so without a reset the next case
        // would begin in the role this one left behind.
        reset();
        host::nwp::settings().apRole = c.apRole;
        EXPECT_EQ(0, Network_IF_InitDriver(c.wanted));
        if (c.wanted == ROLE_AP) {
            // Checked straight after the call returns: in the access-point role the bring-up
            // itself waits for the address.
            EXPECT_TRUE(status_has(STATUS_ADDRESS_READY)) << "ready once addressed";
            EXPECT_EQ(c.lines, without_ip_line(console_with(kIpLine)));
        } else {
            // The access point's address event may or may not come before the stop.
            EXPECT_EQ(c.lines, without_ip_line(console()));
        }
        EXPECT_EQ(0, sl_Stop(200));
        // sl_Start() returns the role the processor came up in, so a stop and a start show that
        // the switch was stored and not just applied for the moment.
        EXPECT_EQ((int16_t)c.wanted, sl_Start(NULL, NULL, NULL)) << "the new role stays";
    }
}

TEST_F(NetworkIf, JoinWithinThreeSeconds) {
    host::nwp::settings().joinMs = 2500;
    ASSERT_EQ(0, Network_IF_InitDriver(ROLE_STA));
    // Takes away the bring-up line, so that the comparison at the end covers the join alone.
    console();
    char name[SSID_LEN_MAX + 1] = SKARVEL_SSID;
    const uint64_t start = kernel::now_ms();
    EXPECT_EQ(0, connect_ap(name));
    const uint64_t took = kernel::now_ms() - start;
    // The wait looks once a kernel second. A join due at 2500 ms is missed after 1 s and 2 s, with
    // the index going from 0 to 2, and seen after the third sleep. That puts the time at 3000 ms
    // or more; the upper bound stays below the 4 s that another sleep would take.
    EXPECT_EQ(2, g_usConnectIndex.load()) << "three sleeps, joined at the third";
    EXPECT_GE(took, 3000u);
    EXPECT_LT(took, 3900u);
    EXPECT_EQ(joined_lines(SKARVEL_SSID), console());
}

// One dialogue with the operator after the first join has failed. polls is the final value of
// g_usConnectIndex, and joined is the name the caller's buffer must hold in the end.
struct Fallback {
    const char* what;
    std::string name;   // the name the join starts with
    std::string typed;  // the operator's answers
    std::string out;    // console from the could-not-connect line on
    uint16_t polls;
    std::string joined;
};

const std::string k32(32, 'w');

// Built anew at each call because the expected output contains the BSSID of the joined network,
// which is known only after the join.
std::vector<Fallback> fallbacks() {
    const std::string cafe = trying("Cafe") + joined_lines("Cafe");
    // The two refusals differ in their echo. A 33-character answer is read to its end, so its
    // return appears before the message; 128 characters fill the line buffer and are refused
    // before a return is echoed. The poll index runs on through the attempts: a failed wait for
    // Nowhere takes the last case to 27 where the others end at 12.
    return {
        {"empty and all-space answers bring the prompt back", SKARVEL_SSID, "\r   \rCafe\r",
         could_not_connect(SKARVEL_SSID) + PROMPT + "\r" + PROMPT + "   \r" + PROMPT + "Cafe\r" + cafe, 12, "Cafe"},
        {"spaces around the name are trimmed", SKARVEL_SSID, "  Cafe \n",
         could_not_connect(SKARVEL_SSID) + PROMPT + "  Cafe \n" + cafe, 12, "Cafe"},
        {"an empty name is attempted", "", "Cafe\r", could_not_connect("") + PROMPT + "Cafe\r" + cafe, 12, "Cafe"},
        {"a name over 32 characters is refused", SKARVEL_SSID, std::string(33, 'x') + "\rCafe\r",
         could_not_connect(SKARVEL_SSID) + PROMPT + std::string(33, 'x') + "\r" + kTooLong + PROMPT + "Cafe\r" + cafe,
         12, "Cafe"},
        {"an answer overflowing the line buffer is refused", SKARVEL_SSID, std::string(128, 'y') + "\rCafe\r",
         could_not_connect(SKARVEL_SSID) + PROMPT + std::string(128, 'y') + kTooLong + PROMPT + "Cafe\r" + cafe, 12, "Cafe"},
        {"a 32-character name fits", SKARVEL_SSID, k32 + "\r",
         could_not_connect(SKARVEL_SSID) + PROMPT + k32 + "\r" + trying(k32) + joined_lines(k32), 12, k32},
        {"a name not on the air waits 16 s, then asks again", SKARVEL_SSID, "Nowhere\rCafe\r",
         could_not_connect(SKARVEL_SSID) + PROMPT + "Nowhere\r" + trying("Nowhere") + could_not_connect("Nowhere") +
             PROMPT + "Cafe\r" + cafe,
         27, "Cafe"},
    };
}

// The retry wait counts a poll before it tests the bits: a join 1.5 s after
// the request is seen at the second poll, index 12.
TEST_F(NetworkIf, OperatorFallbackAfterTenPolls) {
    const size_t count = fallbacks().size();
    // The table is built again on each use. The inputs read before the join do not depend on the
    // BSSID, the expected output does.
    for (size_t i = 0; i < count; i++) {
        SCOPED_TRACE(fallbacks()[i].what);
        reset();
        // Takes the configured network off the air, so the first join runs out of polls and the
        // operator is asked.
        host::nwp::settings().noDefaultAp = true;
        host::nwp::settings().aps = {{"Cafe", ""}, {k32, ""}};
        ASSERT_EQ(0, Network_IF_InitDriver(ROLE_STA));
        console();
        // Fed before the join, which reads the answers itself and does not return until a network
        // is joined.
        host::uart_feed_input(fallbacks()[i].typed);
        char name[SSID_LEN_MAX + 1] = {0};
        // Copies the characters without a terminator; the zeroed buffer supplies it, and for the
        // empty name nothing is copied.
        memcpy(name, fallbacks()[i].name.data(), fallbacks()[i].name.size());
        EXPECT_EQ(0, connect_ap(name));
        const Fallback f = fallbacks()[i];  // now that the joined BSSID is known
        EXPECT_EQ(f.out, console());
        EXPECT_EQ(f.polls, g_usConnectIndex.load());
        EXPECT_EQ(f.joined, name);
    }
}

TEST_F(NetworkIf, FallbackIsOpenAndLeavesTheCallersRecord) {
    // An open network named like the configured one joins only without the key.
    host::nwp::settings().noDefaultAp = true;
    host::nwp::settings().aps = {{SKARVEL_SSID, ""}};
    ASSERT_EQ(0, Network_IF_InitDriver(ROLE_STA));
    // The answer repeats the configured name, so the one thing that changes between the failed and
    // the successful join is the security.
    host::uart_feed_input(SKARVEL_SSID "\r");
    char name[SSID_LEN_MAX + 1] = SKARVEL_SSID;
    SlWlanSecParams_t sec = wpa(SKARVEL_PASSPHRASE);
    EXPECT_EQ(0, Network_IF_ConnectAP(name, sec));
    // The open retry must not be written back, so that the caller can use the same record for its
    // next join with the key.
    EXPECT_EQ(SL_WLAN_SEC_TYPE_WPA_WPA2, sec.Type);
    EXPECT_EQ(strlen(SKARVEL_PASSPHRASE), sec.KeyLen);
}

TEST_F(NetworkIf, NullName) {
    // The processor is stopped in this test. The console shows the empty-name message and no
    // processor error, so the name is refused before the processor is asked for anything.
    EXPECT_EQ(-1, Network_IF_ConnectAP(NULL, wpa(SKARVEL_PASSPHRASE)));
    EXPECT_EQ("Empty SSID, Could not connect\n\r", console());
}

TEST_F(NetworkIf, FailedProcessorCallsAreReportedAndPassedUp) {
    char name[SSID_LEN_MAX + 1] = SKARVEL_SSID;
    uint32_t ip, mask, gateway, dns;
    struct Case {
        const char* function;
        std::function<int32_t()> call;
    };
    // Both calls reach a stopped processor, and both must print the error with their own name and
    // return the code unchanged.
    const Case cases[] = {
        {"Network_IF_ConnectAP", [&] { return connect_ap(name); }},
        {"Network_IF_IpConfigGet", [&] { return Network_IF_IpConfigGet(&ip, &mask, &gateway, &dns); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        EXPECT_EQ(SL_ERROR_NOT_STARTED, c.call()) << "the processor is stopped";
        const std::string out = console();
        const std::string head = "Error [-2018] at line [";
        const std::string tail = std::string("] in function [") + c.function + "]  \n\r";
        // Guards the substr() calls below: with shorter output the unsigned subtractions would
        // wrap around. Strictly greater also leaves at least one character for the line number.
        ASSERT_GT(out.size(), head.size() + tail.size());
        EXPECT_EQ(head, out.substr(0, head.size()));
        EXPECT_EQ(tail, out.substr(out.size() - tail.size()));
        // What remains between head and tail is the source line. It moves with edits to the
        // module, so it is required to be digits and not a certain number.
        const std::string line = out.substr(head.size(), out.size() - head.size() - tail.size());
        EXPECT_EQ(std::string::npos, line.find_first_not_of("0123456789")) << line;
    }
}

TEST_F(NetworkIf, DisconnectWhenNotAssociatedAsksNothing) {
    // Stopped: had it asked the processor, the answer would be an error.
    EXPECT_EQ(0, Network_IF_DisconnectFromAP());
    EXPECT_EQ("", console());
}

TEST_F(NetworkIf, DisconnectWaitsForTheEvent) {
    join_lab_ap();
    // Reads past the address event of the join, so that its line cannot turn up in the output
    // compared after the disconnect.
    console_until(kIpLine);
    EXPECT_EQ(0, Network_IF_DisconnectFromAP());
    // Both bits are already clear when the call returns, which shows that it waited for the event
    // and did not merely send the request.
    EXPECT_FALSE(status_has(STATUS_LINK_UP));
    EXPECT_FALSE(status_has(STATUS_ADDRESS_READY));
    const std::string line = "Device disconnected from the AP on application's request \n\r";
    EXPECT_EQ(line, console_until(line));
}

TEST_F(NetworkIf, AddressQueryAfterTheJoin) {
    join_lab_ap();
    uint32_t ip = 0, mask = 0, gateway = 0, dns = 0;
    EXPECT_EQ(0, Network_IF_IpConfigGet(&ip, &mask, &gateway, &dns));
    EXPECT_EQ(0x7F000001u, ip);
    EXPECT_EQ(0xFFFFFF00u, mask);
    EXPECT_NE(0u, gateway);
    EXPECT_NE(0u, dns);
}

TEST_F(NetworkIf, BringUpClearsTheModuleState) {
    // Fills the module's globals with leftovers as if from an earlier cycle; a bring-up that
    // skipped one of them would fail the matching check below.
    g_ulStatus.store(STATUS_LINK_UP | STATUS_LEASE_GIVEN);
    g_ulStaIp = 7;
    memset(g_ucConnectionSSID, 'x', SSID_LEN_MAX);
    memset(g_ucConnectionBSSID, 1, 6);
    ASSERT_EQ(0, Network_IF_InitDriver(ROLE_STA));
    EXPECT_EQ(0u, g_ulStatus.load());
    EXPECT_EQ(0u, g_ulStaIp);
    EXPECT_STREQ("", (const char*)g_ucConnectionSSID);
    const uint8_t zeros[6] = {0};
    EXPECT_EQ(0, memcmp(zeros, g_ucConnectionBSSID, 6));
}

}  // namespace
