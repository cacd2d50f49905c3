// Wi-Fi bring-up: the processor's role, the join with its waits and the
// operator fallback, disconnection and the address query.
#include <cstring>

#include "kernel.h"
#include "network_if/network_if.h"
#include "node/threads.h"
#include "uart_term/uart_term.h"

// Brings the network processor up in a wanted role, joins an access point and reads the address
// obtained. Joining and leaving are only requested from the driver; their completion shows in
// g_ulStatus, which the event handlers update and these methods poll. Network_IF_InitDriver comes
// before Network_IF_ConnectAP, which tries the given network first and then asks the operator for
// open ones until a join succeeds. A failed first start, or a wrong role after the restart, halts
// the node instead of returning an error.
#define ERROR_FORMAT "Error [%d] at line [%d] in function [%s]  \n\r"

// Reports a failed processor call where it was checked and passes it up.
#define ASSERT_ON_ERROR(code)                                  \
    do {                                                       \
        if ((code) < 0) {                                      \
            Report(ERROR_FORMAT, (int)(code), __LINE__, __func__); \
            return code;                                       \
        }                                                      \
    } while (0)

// Polls come one second apart, so the first attempt gets about ten seconds.
#define JOIN_FIRST_POLLS 10
#define JOIN_RETRY_POLLS 15
#define CMD_BUFFER_LEN 128

std::atomic<uint32_t> g_ulStatus{0};
uint8_t g_ucConnectionSSID[SSID_LEN_MAX + 1];
uint8_t g_ucConnectionBSSID[6];
uint32_t g_ulStaIp = 0;
std::atomic<uint16_t> g_usConnectIndex{0};

static signed char g_cOpenKey[1] = {0};

static void ReportRole(int32_t role) {
    switch (role) {
        case ROLE_STA:
            Report("Device came up in Station mode\n\r");
            break;
        case ROLE_AP:
            Report("Device came up in Access-Point mode\n\r");
            break;
        case ROLE_P2P:
            Report("Device came up in P2P mode\n\r");
            break;
        default:
            Report("Error:unknown mode\n\r");
            break;
    }
}

// Waits until at least one of the bits is set or, with set false, until all of them are clear.
// There is no time limit: it relies on an event handler to change the word.
static void WaitForBits(uint32_t bits, bool set) {
    while (((g_ulStatus.load() & bits) != 0) != set) usleep(1000);
}

// In the access-point role the processor is ready once it has its own address.
static void SettleRole(uint32_t role) {
    if (role == ROLE_AP) WaitForBits(STATUS_ADDRESS_READY, true);
}

// Link and address are both needed, 0x2 | 0x8 = 0xA: a status of 0x2 masks to 0x2 and fails, while
// 0xE masks to 0xA and passes.
static bool Joined(void) {
    const uint32_t both = STATUS_LINK_UP | STATUS_ADDRESS_READY;
    return (g_ulStatus.load() & both) == both;
}

static void ClearJoinBits(void) { g_ulStatus.fetch_and(~(STATUS_LINK_UP | STATUS_ADDRESS_READY)); }

int32_t Network_IF_InitDriver(uint32_t uiMode) {
    // Comes before the start, since events from the starting processor may set bits that a later
    // reset would lose.
    InitializeAppVariables();
    int32_t lRetVal = sl_Start(NULL, NULL, NULL);
    if (lRetVal < 0) {
        Report("Failed to start the device \n\r");
        halt_forever();
    }
    ReportRole(lRetVal);
    if ((uint32_t)lRetVal == uiMode) {
        SettleRole(uiMode);
        return 0;
    }
    Report("Switching Networking mode on application request\n\r");
    lRetVal = sl_WlanSetMode((uint8_t)uiMode);
    ASSERT_ON_ERROR(lRetVal);
    // The new mode takes effect only when the processor restarts, hence the stop and the second
    // start.
    sl_Stop(255);
    lRetVal = sl_Start(NULL, NULL, NULL);
    ASSERT_ON_ERROR(lRetVal);
    if ((uint32_t)lRetVal == uiMode) {
        ReportRole(lRetVal);
        SettleRole(uiMode);
        return 0;
    }
    Report("could not configure correct networking mode\n\r");
    halt_forever();
}

// Asks the operator for an open network's name until a usable one is typed.
// pcSsid holds SSID_LEN_MAX + 1 bytes.
static void AskForSsid(char* pcSsid) {
    char acCmdStore[CMD_BUFFER_LEN];
    for (;;) {
        Report("\n\r\n\rPlease enter the AP(open) SSID name # ");
        int iLen = GetCmd(acCmdStore, sizeof(acCmdStore));
        if (iLen > 0) iLen = TrimSpace(acCmdStore);
        // A name of 33 characters would leave no room for the terminator, and a negative length is
        // turned down here too. Zero matches neither branch and simply asks again.
        if (iLen > SSID_LEN_MAX || iLen < 0) {
            Report("Network name too long, 32 characters at most\n\r");
        } else if (iLen > 0) {
            memcpy(pcSsid, acCmdStore, iLen);
            pcSsid[iLen] = '\0';
            return;
        }
    }
}

static int32_t RequestJoin(const char* pcSsid, const SlWlanSecParams_t* pSecParams) {
    return sl_WlanConnect((const signed char*)pcSsid, (int16_t)strlen(pcSsid), NULL, pSecParams, NULL);
}

int32_t Network_IF_ConnectAP(char* pcSsid, SlWlanSecParams_t SecurityParams) {
    g_usConnectIndex.store(0);
    // Must come before ClearJoinBits: the disconnect looks at STATUS_LINK_UP to see whether there
    // is a link to leave, and would do nothing if the bit were already cleared.
    Network_IF_DisconnectFromAP();
    ClearJoinBits();
    if (pcSsid == NULL) {
        Report("Empty SSID, Could not connect\n\r");
        return -1;
    }
    int32_t lRetVal = RequestJoin(pcSsid, &SecurityParams);
    ASSERT_ON_ERROR(lRetVal);
    while (g_usConnectIndex.load() < JOIN_FIRST_POLLS) {
        sleep(1);
        if (Joined()) break;
        g_usConnectIndex.fetch_add(1);
    }
    while (!Joined()) {
        Network_IF_DisconnectFromAP();
        ClearJoinBits();
        Report("Device could not connect to %s\n\r", pcSsid);
        AskForSsid(pcSsid);
        // The operator is asked for an open network, so the configured key is dropped for this and
        // all further tries. SecurityParams is this method's own copy; the caller's stays
        // unchanged.
        SecurityParams.Key = g_cOpenKey;
        SecurityParams.KeyLen = 0;
        SecurityParams.Type = SL_WLAN_SEC_TYPE_OPEN;
        Report("\n\rTrying to connect to AP: %s ...\n\r", pcSsid);
        // The counter runs on across attempts: when the first one has used up its 10 polls the
        // deadline is 25, and for the next retry it is 40.
        const uint16_t usDeadline = (uint16_t)(g_usConnectIndex.load() + JOIN_RETRY_POLLS);
        lRetVal = RequestJoin(pcSsid, &SecurityParams);
        ASSERT_ON_ERROR(lRetVal);
        while (!Joined()) {
            sleep(1);
            // A join that lands during the last sleep still counts, because the outer loop tests
            // Joined again.
            if (usDeadline <= g_usConnectIndex.load()) break;
            g_usConnectIndex.fetch_add(1);
        }
    }
    Report("\n\rDevice has connected to %s\n\r", pcSsid);
    uint32_t ulIP = 0, ulSubMask = 0, ulDefGateway = 0, ulDns = 0;
    lRetVal = Network_IF_IpConfigGet(&ulIP, &ulSubMask, &ulDefGateway, &ulDns);
    ASSERT_ON_ERROR(lRetVal);
    Report("Device IP Address is %d.%d.%d.%d \n\r\n\r", (int)(ulIP >> 24), (int)((ulIP >> 16) & 0xFF),
           (int)((ulIP >> 8) & 0xFF), (int)(ulIP & 0xFF));
    return 0;
}

int32_t Network_IF_DisconnectFromAP(void) {
    if ((g_ulStatus.load() & STATUS_LINK_UP) == 0) return 0;
    int32_t lRetVal = sl_WlanDisconnect();
    if (lRetVal != 0) return lRetVal;
    // The link bit drops when the disconnect event arrives. Returning earlier would let that late
    // event clear the bits of the next join.
    WaitForBits(STATUS_LINK_UP, false);
    return 0;
}

int32_t Network_IF_IpConfigGet(uint32_t* pulIP, uint32_t* pulSubnetMask, uint32_t* pulDefaultGateway,
                               uint32_t* pulDNSServer) {
    uint16_t usDhcpIsOn = 0;
    uint16_t usLen = sizeof(SlNetCfgIpV4Args_t);
    SlNetCfgIpV4Args_t ipV4 = {0, 0, 0, 0};
    int32_t lRetVal = sl_NetCfgGet(SL_NETCFG_IPV4_STA_ADDR_MODE, &usDhcpIsOn, &usLen, (uint8_t*)&ipV4);
    ASSERT_ON_ERROR(lRetVal);
    *pulIP = ipV4.Ip;
    *pulSubnetMask = ipV4.IpMask;
    *pulDefaultGateway = ipV4.IpGateway;
    *pulDNSServer = ipV4.IpDnsServer;
    return lRetVal;
}

void Network_IF_ResetMCUStateMachine(void) { g_ulStatus.store(0); }

void InitializeAppVariables(void) {
    g_ulStatus.store(0);
    g_ulStaIp = 0;
    memset(g_ucConnectionSSID, 0, sizeof(g_ucConnectionSSID));
    memset(g_ucConnectionBSSID, 0, sizeof(g_ucConnectionBSSID));
}
