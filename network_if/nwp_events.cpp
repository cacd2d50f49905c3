// The network processor's events: they keep the status word up to date,
// remember the joined access point and narrate each event on the console.
#include <cstring>

#include "kernel.h"
#include "network_if/network_if.h"
#include "uart_term/uart_term.h"

// Receives the network processor's callbacks and turns those that concern the connection into bits
// of g_ulStatus. The polling loops of the join code see the changes there: link and address bits
// together complete a join, and a cleared link bit completes a disconnect. The socket, general and
// fatal error handlers just print, and the HTTP and request handlers are empty.
#define IPV4_BYTES(ip) (int)((ip) >> 24), (int)(((ip) >> 16) & 0xFF), (int)(((ip) >> 8) & 0xFF), (int)((ip) & 0xFF)

void SimpleLinkWlanEventHandler(SlWlanEvent_t* pWlanEvent) {
    switch (pWlanEvent->Id) {
        case SL_WLAN_EVENT_CONNECT: {
            const SlWlanEventConnect_t* pConnect = &pWlanEvent->Data.Connect;
            // This is half of a join: Joined also needs the address bit, which
            // SimpleLinkNetAppEventHandler sets.
            g_ulStatus.fetch_or(STATUS_LINK_UP);
            // A name never exceeds the 32-byte field; the 33rd byte stays the terminator.
            const size_t len = pConnect->SsidLen < SSID_LEN_MAX ? pConnect->SsidLen : SSID_LEN_MAX;
            // The event gives the name with a length, so it is copied by count and not as a
            // terminated string.
            memcpy(g_ucConnectionSSID, pConnect->SsidName, len);
            memcpy(g_ucConnectionBSSID, pConnect->Bssid, sizeof(g_ucConnectionBSSID));
            Report("[WLAN EVENT] STA Connected to the AP: %s , BSSID: %x:%x:%x:%x:%x:%x\n\r",
                   (const char*)g_ucConnectionSSID,
                   g_ucConnectionBSSID[0], g_ucConnectionBSSID[1], g_ucConnectionBSSID[2], g_ucConnectionBSSID[3],
                   g_ucConnectionBSSID[4], g_ucConnectionBSSID[5]);
            break;
        }
        case SL_WLAN_EVENT_DISCONNECT:
            // The address bit goes with the link; left set, it would make the next link look
            // joined before it has an address. Clearing the link bit also ends the wait in
            // Network_IF_DisconnectFromAP.
            g_ulStatus.fetch_and(~(STATUS_LINK_UP | STATUS_ADDRESS_READY));
            if (pWlanEvent->Data.Disconnect.ReasonCode == SL_WLAN_DISCONNECT_USER_INITIATED)
                Report("Device disconnected from the AP on application's request \n\r");
            else
                Report("Device disconnected from the AP on an ERROR..!! \n\r");
            break;
        case SL_WLAN_EVENT_STA_ADDED:
            // In the access-point role a client's arrival sets the link bit. The address bit is
            // left alone, as it stands for the device's own address.
            g_ulStatus.fetch_or(STATUS_LINK_UP);
            break;
        case SL_WLAN_EVENT_STA_REMOVED:
            // A status of 0xE becomes 0x8: link and lease go, while the device's own address stays
            // ready.
            g_ulStatus.fetch_and(~(STATUS_LINK_UP | STATUS_LEASE_GIVEN));
            break;
        default:
            Report("[WLAN EVENT] Unexpected event %d\n\r", (int)pWlanEvent->Id);
            break;
    }
}

void SimpleLinkNetAppEventHandler(SlNetAppEvent_t* pNetAppEvent) {
    switch (pNetAppEvent->Id) {
        case SL_NETAPP_EVENT_IPV4_ACQUIRED:
        case SL_NETAPP_EVENT_IPV6_ACQUIRED:
            // Either address family sets the same bit. It ends the wait of SettleRole in the
            // access-point role and is the second half of Joined for a station.
            g_ulStatus.fetch_or(STATUS_ADDRESS_READY);
            Report("[NETAPP EVENT] IP acquired by the device\n\r");
            break;
        case SL_NETAPP_EVENT_DHCPV4_LEASED:
            g_ulStatus.fetch_or(STATUS_LEASE_GIVEN);
            // Kept so that the release branch has an address to print.
            g_ulStaIp = pNetAppEvent->Data.IpLeased.IpAddress;
            // IPV4_BYTES expands to four arguments, most significant byte first, one for each %d.
            // It evaluates its own argument four times, so pass it a plain value.
            Report("[NETAPP EVENT] IP Leased to Client: IP=%d.%d.%d.%d , ", IPV4_BYTES(g_ulStaIp));
            break;
        case SL_NETAPP_EVENT_DHCPV4_RELEASED:
            g_ulStatus.fetch_and(~STATUS_LEASE_GIVEN);
            Report("[NETAPP EVENT] IP Released for Client: IP=%d.%d.%d.%d , ", IPV4_BYTES(g_ulStaIp));
            break;
        default:
            Report("[NETAPP EVENT] Unexpected event [0x%x] \n\r", (unsigned)pNetAppEvent->Id);
            break;
    }
}

void SimpleLinkSockEventHandler(SlSockEvent_t* pSock) {
    switch (pSock->Event) {
        case SL_SOCKET_TX_FAILED_EVENT: {
            const SlSockTxFailEventData_t* pTxFail = &pSock->SocketAsyncEvent.SockTxFailData;
            // This status means that the socket was closed with data still queued; any other is
            // printed as a number.
            if (pTxFail->Status == SL_ERROR_BSD_ESOCKCLOSED)
                Report("[SOCK ERROR] - close socket (%d) operation failed to transmit all queued packets\n\r",
                       (int)pTxFail->Sd);
            else
                Report("[SOCK ERROR] - TX FAILED  :  socket %d , reason (%d) \n\n", (int)pTxFail->Sd,
                       (int)pTxFail->Status);
            break;
        }
        default:
            Report("[SOCK EVENT] - Unexpected Event [%x0x]\n\n", (unsigned)pSock->Event);
            break;
    }
}

void SimpleLinkGeneralEventHandler(SlDeviceEvent_t* pDevEvent) {
    Report("[GENERAL EVENT] - ID=[%d] Sender=[%d]\n\n", (int)pDevEvent->Data.Error.Code,
           (int)pDevEvent->Data.Error.Source);
}

// Data is a union, so each branch reads only the member that belongs to its Id. Nothing here
// changes g_ulStatus or restarts the processor.
void SimpleLinkFatalErrorEventHandler(SlDeviceFatal_t* slFatalErrorEvent) {
    switch (slFatalErrorEvent->Id) {
        case SL_DEVICE_EVENT_FATAL_DEVICE_ABORT:
            Report("[ERROR] - FATAL ERROR: Abort NWP event detected: AbortType=%d, AbortData=0x%x\n\r",
                   (int)slFatalErrorEvent->Data.DeviceAssert.Code, (unsigned)slFatalErrorEvent->Data.DeviceAssert.Value);
            break;
        case SL_DEVICE_EVENT_FATAL_DRIVER_ABORT:
            Report("[ERROR] - FATAL ERROR: Driver Abort detected. \n\r");
            break;
        case SL_DEVICE_EVENT_FATAL_SYNC_LOSS:
            Report("[ERROR] - FATAL ERROR: Sync loss detected n\r");
            break;
        case SL_DEVICE_EVENT_FATAL_NO_CMD_ACK:
            Report("[ERROR] - FATAL ERROR: No Cmd Ack detected [cmd opcode = 0x%x] \n\r",
                   (unsigned)slFatalErrorEvent->Data.NoCmdAck.Code);
            break;
        case SL_DEVICE_EVENT_FATAL_CMD_TIMEOUT:
            Report("[ERROR] - FATAL ERROR: Async event timeout detected [event opcode =0x%x]  \n\r",
                   (unsigned)slFatalErrorEvent->Data.CmdTimeout.Code);
            break;
        default:
            Report("[ERROR] - FATAL ERROR: Unspecified error detected \n\r");
            break;
    }
}

// The node serves no pages and answers no requests.
void SimpleLinkHttpServerEventHandler(SlNetAppHttpServerEvent_t*, SlNetAppHttpServerResponse_t*) {}

void SimpleLinkNetAppRequestEventHandler(SlNetAppRequest_t*, SlNetAppResponse_t*) {}

// The request handler above hands out no buffer, so there is nothing to free.
void SimpleLinkNetAppRequestMemFreeEventHandler(uint8_t*) {}
