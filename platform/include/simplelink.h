// Wi-Fi host driver: the network processor's operations, records and events.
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

void* sl_Task(void* arg);
int16_t sl_Start(const void* pIfHdl, char* pDevName, const void* pInitCallBack);
int16_t sl_Stop(uint16_t timeout);
int16_t sl_WlanSetMode(uint8_t mode);
int16_t sl_WlanConnect(const signed char* pName, int16_t nameLen, const uint8_t* pMacAddr,
                       const SlWlanSecParams_t* pSecParams, const SlWlanSecParamsExt_t* pSecExtParams);
int16_t sl_WlanDisconnect(void);
int16_t sl_NetCfgGet(uint16_t configId, uint16_t* pConfigOpt, uint16_t* pConfigLen, uint8_t* pValues);
int16_t sl_DeviceGet(uint8_t deviceGetId, uint8_t* pOption, uint16_t* pConfigLen, uint8_t* pValues);
int16_t sl_DeviceSet(uint8_t deviceSetId, uint8_t option, uint16_t configLen, const uint8_t* pValues);

// Event handlers the driver calls by name (network_if/).
void SimpleLinkWlanEventHandler(SlWlanEvent_t* pWlanEvent);
void SimpleLinkNetAppEventHandler(SlNetAppEvent_t* pNetAppEvent);
void SimpleLinkSockEventHandler(SlSockEvent_t* pSock);
void SimpleLinkGeneralEventHandler(SlDeviceEvent_t* pDevEvent);
void SimpleLinkFatalErrorEventHandler(SlDeviceFatal_t* slFatalErrorEvent);
void SimpleLinkHttpServerEventHandler(SlNetAppHttpServerEvent_t* pHttpEvent,
                                      SlNetAppHttpServerResponse_t* pHttpResponse);
void SimpleLinkNetAppRequestEventHandler(SlNetAppRequest_t* pNetAppRequest,
                                         SlNetAppResponse_t* pNetAppResponse);
void SimpleLinkNetAppRequestMemFreeEventHandler(uint8_t* buffer);
