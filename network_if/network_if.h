// Wi-Fi bring-up, the join with its operator fallback, and the status word.
#pragma once

#include <atomic>
#include <cstdint>

#include "simplelink.h"

#define STATUS_LINK_UP 0x2u
#define STATUS_LEASE_GIVEN 0x4u
#define STATUS_ADDRESS_READY 0x8u

#define SSID_LEN_MAX 32

extern std::atomic<uint32_t> g_ulStatus;
extern uint8_t g_ucConnectionSSID[SSID_LEN_MAX + 1];
extern uint8_t g_ucConnectionBSSID[6];
extern uint32_t g_ulStaIp;
extern std::atomic<uint16_t> g_usConnectIndex;

int32_t Network_IF_InitDriver(uint32_t uiMode);
// pcSsid: a buffer of SSID_LEN_MAX + 1 bytes; the operator fallback writes
// the name it takes into it.
int32_t Network_IF_ConnectAP(char* pcSsid, SlWlanSecParams_t SecurityParams);
int32_t Network_IF_DisconnectFromAP(void);
int32_t Network_IF_IpConfigGet(uint32_t* pulIP, uint32_t* pulSubnetMask,
                               uint32_t* pulDefaultGateway, uint32_t* pulDNSServer);
void Network_IF_ResetMCUStateMachine(void);
void InitializeAppVariables(void);
