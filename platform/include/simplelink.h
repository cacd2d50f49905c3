// Wi-Fi host driver: the network processor's operations, records and events.
//
// Contexts. Every sl_* call is for threads only. The eight event handlers
// are the firmware's: the driver calls them by name on the sl_Task thread,
// one at a time and in the order the processor sent them; a handler MUST NOT
// block for long (the next event waits for it) and MUST NOT call sl_Stop
// (which waits for the handler to return).
//
// Results: 0 or a positive value is success; a negative value is an error
// code (SL_ERROR_*), and nothing else is changed.
//
// On this host the processor is simulated (host/nwp_host.h): access points
// on the air are the settings record's network (unless --no-ap) and those of
// sweepnode's --ap, a join completes after --join-ms of kernel time, the MAC
// address is --mac, the role after power-up --ap-role, and a connection to
// the broker goes where --broker says.
#pragma once

#include <cstdint>

#define ROLE_STA 0
#define ROLE_AP 2
#define ROLE_P2P 3

#define SL_WLAN_SEC_TYPE_OPEN 0
#define SL_WLAN_SEC_TYPE_WPA_WPA2 2

#define SL_DEVICE_GENERAL 1
#define SL_DEVICE_GENERAL_DATE_TIME 11
#define SL_DEVICE_GENERAL_VERSION 12

#define SL_NETCFG_MAC_ADDRESS_GET 2
#define SL_NETCFG_IPV4_STA_ADDR_MODE 7

#define SL_WLAN_EVENT_CONNECT 1
#define SL_WLAN_EVENT_DISCONNECT 2
#define SL_WLAN_EVENT_STA_ADDED 3
#define SL_WLAN_EVENT_STA_REMOVED 4
#define SL_WLAN_DISCONNECT_USER_INITIATED 200

#define SL_NETAPP_EVENT_IPV4_ACQUIRED 1
#define SL_NETAPP_EVENT_IPV6_ACQUIRED 2
#define SL_NETAPP_EVENT_DHCPV4_LEASED 4
#define SL_NETAPP_EVENT_DHCPV4_RELEASED 5

#define SL_SOCKET_TX_FAILED_EVENT 1
#define SL_ERROR_BSD_ESOCKCLOSED (-15)

#define SL_DEVICE_EVENT_FATAL_DEVICE_ABORT 1
#define SL_DEVICE_EVENT_FATAL_DRIVER_ABORT 2
#define SL_DEVICE_EVENT_FATAL_SYNC_LOSS 3
#define SL_DEVICE_EVENT_FATAL_NO_CMD_ACK 4
#define SL_DEVICE_EVENT_FATAL_CMD_TIMEOUT 5

#define SL_ERROR_GENERAL (-1)
#define SL_ERROR_NOT_STARTED (-2018)

typedef struct {
    uint32_t tm_sec;
    uint32_t tm_min;
    uint32_t tm_hour;
    uint32_t tm_day;
    uint32_t tm_mon;
    uint32_t tm_year;
    uint32_t tm_week_day;
    uint32_t tm_year_day;
    uint32_t reserved[3];
} SlDateTime_t;

typedef struct {
    uint32_t ChipId;
    uint8_t FwVersion[4];
    uint8_t PhyVersion[4];
    uint8_t NwpVersion[4];
    uint16_t RomVersion;
    uint16_t Padding;
} SlDeviceVersion_t;

typedef struct {
    uint32_t Ip;
    uint32_t IpMask;
    uint32_t IpGateway;
    uint32_t IpDnsServer;
} SlNetCfgIpV4Args_t;

typedef struct {
    uint8_t Type;
    signed char* Key;
    uint8_t KeyLen;
} SlWlanSecParams_t;

typedef struct SlWlanSecParamsExt SlWlanSecParamsExt_t;

typedef struct {
    uint8_t SsidLen;
    uint8_t SsidName[32];
    uint8_t Bssid[6];
    uint8_t Padding;
} SlWlanEventConnect_t;

typedef struct {
    uint8_t SsidLen;
    uint8_t SsidName[32];
    uint8_t Bssid[6];
    uint8_t ReasonCode;
} SlWlanEventDisconnect_t;

typedef struct {
    uint32_t Id;
    union {
        SlWlanEventConnect_t Connect;
        SlWlanEventDisconnect_t Disconnect;
        uint8_t Raw[76];
    } Data;
} SlWlanEvent_t;

typedef struct {
    uint32_t Ip;
    uint32_t Gateway;
    uint32_t Dns;
} SlIpV4AcquiredAsync_t;

typedef struct {
    uint32_t IpAddress;
    uint32_t LeaseTime;
    uint8_t Mac[6];
    uint16_t Padding;
} SlIpLeasedAsync_t;

typedef struct {
    uint32_t IpAddress;
    uint8_t Mac[6];
    uint16_t Reason;
} SlIpReleasedAsync_t;

typedef struct {
    uint32_t Id;
    union {
        SlIpV4AcquiredAsync_t IpAcquiredV4;
        SlIpLeasedAsync_t IpLeased;
        SlIpReleasedAsync_t IpReleased;
        uint8_t Raw[32];
    } Data;
} SlNetAppEvent_t;

typedef struct {
    int16_t Status;
    uint8_t Sd;
    uint8_t Padding;
} SlSockTxFailEventData_t;

typedef struct {
    uint32_t Event;
    union {
        SlSockTxFailEventData_t SockTxFailData;
        uint8_t Raw[8];
    } SocketAsyncEvent;
} SlSockEvent_t;

typedef struct {
    uint8_t Source;
    int16_t Code;
} SlDeviceEventError_t;

typedef struct {
    uint32_t Id;
    union {
        SlDeviceEventError_t Error;
        uint8_t Raw[8];
    } Data;
} SlDeviceEvent_t;

typedef struct {
    uint32_t Code;
    uint32_t Value;
} SlDeviceFatalDeviceAssert_t;

typedef struct {
    uint32_t Code;
} SlDeviceFatalNoCmdAck_t;

typedef struct {
    uint32_t Id;
    union {
        SlDeviceFatalDeviceAssert_t DeviceAssert;
        SlDeviceFatalNoCmdAck_t NoCmdAck;
        SlDeviceFatalNoCmdAck_t CmdTimeout;
    } Data;
} SlDeviceFatal_t;

typedef struct SlNetAppHttpServerEvent SlNetAppHttpServerEvent_t;
typedef struct SlNetAppHttpServerResponse SlNetAppHttpServerResponse_t;
typedef struct SlNetAppRequest SlNetAppRequest_t;
typedef struct SlNetAppResponse SlNetAppResponse_t;

#define SL_DRIVER_VERSION "2.0.1.22"

// The driver's event loop: the body of a thread of its own (priority 9,
// 4096-byte stack on this node), started once, before the first sl_Start,
// with a NULL argument. Never returns; between events it blocks without
// using the processor.
void* sl_Task(void* arg);

// Powers the processor up in the role it was last set to (station after
// power-up). The three arguments MUST be NULL (no interface, device name or
// callback). Blocks until the processor is up. A second start while up only
// returns the role.
//   returns ROLE_STA, ROLE_AP or ROLE_P2P, or a negative error.
// In the access-point role the processor gives itself an address at once:
// an IPv4-acquired event follows.
int16_t sl_Start(const void* pIfHdl, char* pDevName, const void* pInitCallBack);

// Powers the processor down: a join under way is dropped, a joined link
// goes down (every connection through it ends, without a disconnect event),
// and events not yet delivered are discarded. Blocks until the handler being
// called, if any, has returned, at most `timeout` ms on the board (on this
// host without a limit). MUST NOT be called from a handler.
//   returns 0 (also when already stopped), or a negative error.
int16_t sl_Stop(uint16_t timeout);

// Sets the role of the next sl_Start (ROLE_STA, ROLE_AP or ROLE_P2P).
//   returns 0, SL_ERROR_NOT_STARTED, or SL_ERROR_GENERAL for another role.
// Never blocks.
int16_t sl_WlanSetMode(uint8_t mode);

// Starts a join of the access point named by the `nameLen` (0 to 32) bytes
// of `pName`, with the security record (Type SL_WLAN_SEC_TYPE_OPEN, or
// SL_WLAN_SEC_TYPE_WPA_WPA2 with Key/KeyLen the passphrase); no BSSID and
// no enterprise record (NULL). A link already up is dropped first (a
// disconnect event with reason SL_WLAN_DISCONNECT_USER_INITIATED). Does not
// wait for the outcome:
//   after 0, the connect event and an IPv4-acquired event follow once the
//   join completes; a wrong name, security type or passphrase gives no event
//   at all, as on the air.
//   returns 0, SL_ERROR_NOT_STARTED, or SL_ERROR_GENERAL (not the station
//           role, or a bad name).
int16_t sl_WlanConnect(const signed char* pName, int16_t nameLen, const uint8_t* pMacAddr,
                       const SlWlanSecParams_t* pSecParams, const SlWlanSecParamsExt_t* pSecExtParams);

// Leaves the joined access point: after 0 a disconnect event with reason
// SL_WLAN_DISCONNECT_USER_INITIATED follows, and every connection through the
// link ends. Never blocks.
//   returns 0 when a disconnection was started; SL_ERROR_GENERAL when no
//           link was up, SL_ERROR_NOT_STARTED when stopped.
int16_t sl_WlanDisconnect(void);

// Reads a network setting into `pValues` (room for *pConfigLen bytes; on
// success *pConfigLen is set to the bytes written):
//   SL_NETCFG_MAC_ADDRESS_GET: the 6-byte MAC address; pConfigOpt unused.
//   SL_NETCFG_IPV4_STA_ADDR_MODE: the SlNetCfgIpV4Args_t of the station
//     (all zero while not joined); *pConfigOpt receives 1, addressed by DHCP.
//   returns 0, SL_ERROR_NOT_STARTED, or SL_ERROR_GENERAL (another id, or too
//           little room). Never blocks.
int16_t sl_NetCfgGet(uint16_t configId, uint16_t* pConfigOpt, uint16_t* pConfigLen, uint8_t* pValues);

// Reads a device record of group SL_DEVICE_GENERAL into `pValues` (room for
// *pConfigLen bytes, set to the bytes written):
//   *pOption SL_DEVICE_GENERAL_VERSION: the SlDeviceVersion_t (20 bytes);
//   *pOption SL_DEVICE_GENERAL_DATE_TIME: the SlDateTime_t of the
//     processor's clock (44 bytes), which keeps running across stops.
//   returns 0, SL_ERROR_NOT_STARTED, or SL_ERROR_GENERAL (another group or
//           option, too little room). Never blocks.
int16_t sl_DeviceGet(uint8_t deviceGetId, uint8_t* pOption, uint16_t* pConfigLen, uint8_t* pValues);

// Sets the processor's clock: group SL_DEVICE_GENERAL, option
// SL_DEVICE_GENERAL_DATE_TIME, `configLen` at least 44, `pValues` an
// SlDateTime_t (tm_mon 1-12, tm_day 1-31, a year from 1970). The clock runs
// on from it.
//   returns 0, SL_ERROR_NOT_STARTED, or SL_ERROR_GENERAL (another group or
//           option, too short, or a date or time that does not exist).
// Never blocks.
int16_t sl_DeviceSet(uint8_t deviceSetId, uint8_t option, uint16_t configLen, const uint8_t* pValues);

// Event handlers the firmware provides (network_if/) and the driver calls by
// name on the sl_Task thread. The record belongs to the driver and is valid
// for the call only.
//   WLAN: SL_WLAN_EVENT_CONNECT (Data.Connect), _DISCONNECT (Data.Disconnect,
//     ReasonCode SL_WLAN_DISCONNECT_USER_INITIATED when the node asked),
//     _STA_ADDED, _STA_REMOVED (access-point role).
void SimpleLinkWlanEventHandler(SlWlanEvent_t* pWlanEvent);
//   NETAPP: SL_NETAPP_EVENT_IPV4_ACQUIRED (Data.IpAcquiredV4), _IPV6_ACQUIRED,
//     _DHCPV4_LEASED (Data.IpLeased), _DHCPV4_RELEASED (Data.IpReleased).
void SimpleLinkNetAppEventHandler(SlNetAppEvent_t* pNetAppEvent);
//   Socket: SL_SOCKET_TX_FAILED_EVENT (SocketAsyncEvent.SockTxFailData).
void SimpleLinkSockEventHandler(SlSockEvent_t* pSock);
//   A general device error (Data.Error: source and code).
void SimpleLinkGeneralEventHandler(SlDeviceEvent_t* pDevEvent);
//   A fatal error, SL_DEVICE_EVENT_FATAL_* 1 to 5 (Data.DeviceAssert,
//     .NoCmdAck, .CmdTimeout): the processor needs a restart.
void SimpleLinkFatalErrorEventHandler(SlDeviceFatal_t* slFatalErrorEvent);
//   The processor's HTTP server and network application requests: never
//     sent to this node (no server runs); the handlers exist because the
//     driver names them.
void SimpleLinkHttpServerEventHandler(SlNetAppHttpServerEvent_t* pHttpEvent,
                                      SlNetAppHttpServerResponse_t* pHttpResponse);
void SimpleLinkNetAppRequestEventHandler(SlNetAppRequest_t* pNetAppRequest,
                                         SlNetAppResponse_t* pNetAppResponse);
void SimpleLinkNetAppRequestMemFreeEventHandler(uint8_t* buffer);
