// The board's settings record: the node's identity, its access point, its
// broker and its place. On the board it is fixed in the image; on this host
// the platform fills it before the firmware starts, from the build's values
// or from sweepnode's --settings file. The firmware only reads it.
//
// Every text ends in a NUL inside its field; the sizes are the firmware's
// buffers, so a record the platform hands over always fits them.
#pragma once

#include <cstdint>

#define BOARD_MAC_TEXT_SIZE 13     // 12 lower-case hex digits
#define BOARD_SSID_SIZE 33         // 1 to 32 bytes
#define BOARD_PASSPHRASE_SIZE 64   // up to 63 characters
#define BOARD_HOST_SIZE 64         // up to 63 characters
#define BOARD_DEGREES_SIZE 24      // up to 23 characters

typedef struct {
    char macText[BOARD_MAC_TEXT_SIZE];        // the MAC text of the topics and documents
    char ssid[BOARD_SSID_SIZE];               // the access point joined
    uint8_t securityType;                     // SL_WLAN_SEC_TYPE_OPEN or SL_WLAN_SEC_TYPE_WPA_WPA2
    char passphrase[BOARD_PASSPHRASE_SIZE];   // never printed
    char brokerHost[BOARD_HOST_SIZE];
    uint16_t brokerPort;
    char latitude[BOARD_DEGREES_SIZE];        // decimal degrees, as the documents write them
    char longitude[BOARD_DEGREES_SIZE];
} Board_Settings;

// The record; valid from before the firmware's entry for as long as it runs.
const Board_Settings* Board_getSettings(void);
