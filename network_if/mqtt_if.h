// The application side of the network attachment: identity and the per-cycle join.
#pragma once

#include <cstdint>

#define CLIENT_ID_SIZE 13

extern char ClientId[CLIENT_ID_SIZE];

int32_t DisplayAppBanner(const char* appName, const char* appVersion);
void SetClientIdNamefromMacAddress(const uint8_t* macAddress);
int32_t Mqtt_IF_Connect(void);
