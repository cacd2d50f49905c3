// The network processor's event handlers: lines and status bits per event.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/console.h"
#include "kernel.h"
#include "network_if/network_if.h"

namespace {

// Builds a connect or disconnect event. The name travels with its length and not as a terminated
// string, as the handler has to cope with; it may have at most 32 characters.
SlWlanEvent_t wlan(uint32_t id, const char* name = "", uint8_t reason = 0) {
    SlWlanEvent_t e = {};
    e.Id = id;
    e.Data.Connect.SsidLen = (uint8_t)strlen(name);
    memcpy(e.Data.Connect.SsidName, name, strlen(name));
    // Bytes below 0x10 are included on purpose: the handler prints them without a leading zero, so
    // this address reads 2:53:a:b0:c:ff.
    const uint8_t bssid[6] = {0x02, 0x53, 0x0a, 0xb0, 0x0c, 0xff};
    memcpy(e.Data.Connect.Bssid, bssid, 6);
    e.Data.Disconnect.ReasonCode = reason;
    return e;
}

SlNetAppEvent_t netapp(uint32_t id, uint32_t ip = 0) {
    SlNetAppEvent_t e = {};
    e.Id = id;
    // A release keeps its address in a record of its own; for the other events the lease record is
    // filled, whether or not the handler reads it.
    if (id == SL_NETAPP_EVENT_DHCPV4_RELEASED)
        e.Data.IpReleased.IpAddress = ip;
    else
        e.Data.IpLeased.IpAddress = ip;
    return e;
}

// The status decides the expected line: -15 is reported as a close that could not send its queued
// packets, while -1 gives the general transmit failure with the reason.
SlSockEvent_t sock(uint32_t event, int16_t status, uint8_t sd) {
    SlSockEvent_t e = {};
    e.Event = event;
    e.SocketAsyncEvent.SockTxFailData = {status, sd, 0};
    return e;
}

// The first value serves several kinds of error: it is the abort type for id 1, the command opcode
// for id 4 and the event opcode for id 5. Only the processor abort also reports the second one.
SlDeviceFatal_t fatal(uint32_t id, uint32_t code, uint32_t value = 0) {
    SlDeviceFatal_t e = {};
    e.Id = id;
    e.Data.DeviceAssert = {code, value};
    return e;
}

// One row of the table: the status bits are set to `before`, `fire` delivers the event, then the
// bits must equal `after` and the console must hold exactly `line`. An empty line means that the
// event has to stay silent.
struct Case {
    const char* what;
    std::function<void()> fire;
    uint32_t before;
    uint32_t after;
    std::string line;
};

const uint32_t UP = STATUS_LINK_UP, LEASE = STATUS_LEASE_GIVEN, READY = STATUS_ADDRESS_READY;

// These wrappers take the event by value, so a row can pass a builder's temporary although the
// handlers want a pointer.
void wlan_event(SlWlanEvent_t e) { SimpleLinkWlanEventHandler(&e); }
void netapp_event(SlNetAppEvent_t e) { SimpleLinkNetAppEventHandler(&e); }
void sock_event(SlSockEvent_t e) { SimpleLinkSockEventHandler(&e); }
void fatal_event(SlDeviceFatal_t e) { SimpleLinkFatalErrorEventHandler(&e); }

const std::vector<Case>& cases() {
    // The starting bits are chosen to show what an event leaves alone as well as what it changes.
    // A disconnect from UP, LEASE and READY leaves LEASE, so it clears both the link and the
    // address; a removed station leaves READY, so it clears the link and the lease. Reason 200
    // marks a disconnect the application asked for, and reason 1 is reported as an error.
    static const std::vector<Case> all = {
        {"connected", [] { wlan_event(wlan(1, "LabAP")); }, READY, UP | READY,
         "[WLAN EVENT] STA Connected to the AP: LabAP , BSSID: 2:53:a:b0:c:ff\n\r"},
        {"disconnected on request", [] { wlan_event(wlan(2, "LabAP", 200)); }, UP | LEASE | READY, LEASE,
         "Device disconnected from the AP on application's request \n\r"},
        {"disconnected by the network", [] { wlan_event(wlan(2, "LabAP", 1)); }, UP | READY, 0,
         "Device disconnected from the AP on an ERROR..!! \n\r"},
        {"station added", [] { wlan_event(wlan(3)); }, 0, UP, ""},
        {"station removed", [] { wlan_event(wlan(4)); }, UP | LEASE | READY, READY, ""},
        {"unexpected WLAN event", [] { wlan_event(wlan(99)); }, UP | READY, UP | READY,
         "[WLAN EVENT] Unexpected event 99\n\r"},
        {"IPv4 acquired", [] { netapp_event(netapp(1)); }, UP, UP | READY, "[NETAPP EVENT] IP acquired by the device\n\r"},
        {"IPv6 acquired alone", [] { netapp_event(netapp(2)); }, 0, READY,
         "[NETAPP EVENT] IP acquired by the device\n\r"},
        {"address leased", [] { netapp_event(netapp(4, 0xC0A80102)); }, UP, UP | LEASE,
         "[NETAPP EVENT] IP Leased to Client: IP=192.168.1.2 , "},
        {"address released: the stored lease is named", [] { netapp_event(netapp(5, 0x0A000009)); }, UP | LEASE, UP,
         "[NETAPP EVENT] IP Released for Client: IP=192.168.1.2 , "},
        {"unexpected NETAPP event", [] { netapp_event(netapp(0x1f)); }, LEASE, LEASE,
         "[NETAPP EVENT] Unexpected event [0x1f] \n\r"},
        {"closed socket could not send", [] { sock_event(sock(1, -15, 4)); }, UP, UP,
         "[SOCK ERROR] - close socket (4) operation failed to transmit all queued packets\n\r"},
        {"transmit failed", [] { sock_event(sock(1, -1, 4)); }, UP, UP,
         "[SOCK ERROR] - TX FAILED  :  socket 4 , reason (-1) \n\n"},
        {"unexpected socket event", [] { sock_event(sock(0x2a, 0, 0)); }, 0, 0,
         "[SOCK EVENT] - Unexpected Event [2a0x]\n\n"},
        {"general device error",
         [] {
             SlDeviceEvent_t e = {};
             e.Id = 7;
             // The sender comes first in the record and the error second, while the line prints
             // them the other way round: ID is -5 and Sender is 4.
             e.Data.Error = {4, -5};
             SimpleLinkGeneralEventHandler(&e);
         },
         UP, UP, "[GENERAL EVENT] - ID=[-5] Sender=[4]\n\n"},
        {"processor abort", [] { fatal_event(fatal(1, 3, 0xbeef)); }, UP | READY, UP | READY,
         "[ERROR] - FATAL ERROR: Abort NWP event detected: AbortType=3, AbortData=0xbeef\n\r"},
        {"driver abort", [] { fatal_event(fatal(2, 0)); }, 0, 0, "[ERROR] - FATAL ERROR: Driver Abort detected. \n\r"},
        {"sync loss", [] { fatal_event(fatal(3, 0)); }, 0, 0, "[ERROR] - FATAL ERROR: Sync loss detected n\r"},
        {"no command acknowledge", [] { fatal_event(fatal(4, 0x8c)); }, 0, 0,
         "[ERROR] - FATAL ERROR: No Cmd Ack detected [cmd opcode = 0x8c] \n\r"},
        {"asynchronous event timeout", [] { fatal_event(fatal(5, 0x1a)); }, 0, 0,
         "[ERROR] - FATAL ERROR: Async event timeout detected [event opcode =0x1a]  \n\r"},
        {"unspecified fatal error", [] { fatal_event(fatal(6, 0)); }, UP, UP,
         "[ERROR] - FATAL ERROR: Unspecified error detected \n\r"},
        {"HTTP server, requests and their buffers are ignored",
         [] {
             // The null arguments also show that these handlers do not look at what they are
             // given.
             SimpleLinkHttpServerEventHandler(NULL, NULL);
             SimpleLinkNetAppRequestEventHandler(NULL, NULL);
             SimpleLinkNetAppRequestMemFreeEventHandler(NULL);
         },
         UP | READY, UP | READY, ""},
    };
    return all;
}

class Handlers : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        // The handlers write to globals that outlive a test, so the status bits and the remembered
        // name have to start afresh each time.
        InitializeAppVariables();
    }
};

TEST_F(Handlers, LinesAndBitsPerEvent) {
    g_ulStaIp = 0xC0A80102;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        // Stored directly, so no row depends on the bits the one before it left behind.
        g_ulStatus.store(c.before);
        c.fire();
        EXPECT_EQ(c.after, g_ulStatus.load());
        // Reading the console also empties it, so each row is compared with its own output only.
        EXPECT_EQ(c.line, console());
    }
}

TEST_F(Handlers, LeaseAndConnectRememberWhatTheyNamed) {
    wlan_event(wlan(1, "LabAP"));
    netapp_event(netapp(4, 0x0A010203));
    EXPECT_EQ(0x0A010203u, g_ulStaIp);
    const uint8_t bssid[6] = {0x02, 0x53, 0x0a, 0xb0, 0x0c, 0xff};
    EXPECT_EQ(0, memcmp(bssid, g_ucConnectionBSSID, 6));
}

TEST_F(Handlers, ShorterNameKeepsTheLongerNamesTail) {
    wlan_event(wlan(1, "LabAP-Long"));
    // Discards the first connect line, so that only the second is compared below.
    console();
    wlan_event(wlan(1, "Cafe"));
    // Only as many bytes as the new name has are copied, and no terminator is added. "Cafe"
    // replaces the first four characters of "LabAP-Long", and "P-Long" remains behind it.
    EXPECT_STREQ("CafeP-Long", (const char*)g_ucConnectionSSID);
    EXPECT_EQ("[WLAN EVENT] STA Connected to the AP: CafeP-Long , BSSID: 2:53:a:b0:c:ff\n\r", console());
}

TEST_F(Handlers, OverlongNameLengthStaysInsideTheBuffer) {
    SlWlanEvent_t e = wlan(1);
    memset(e.Data.Connect.SsidName, 'n', 32);
    // The event claims 60 characters although its name field was filled with 32. The copy has to
    // stop at 32, leaving the byte after them as the terminator on which the comparison below
    // relies.
    e.Data.Connect.SsidLen = 60;
    SimpleLinkWlanEventHandler(&e);
    EXPECT_EQ(std::string(32, 'n'), (const char*)g_ucConnectionSSID);
}

}  // namespace
