// The application side of the attachment: the identity banner and the
// join made at the start of every application cycle.
#include <cstring>

#include "kernel.h"
#include "board/CC3220SF_LAUNCHXL.h"
#include "board_settings.h"
#include "drivers/GPIO.h"
#include "messaging/announce.h"
#include "network_if/mqtt_if.h"
#include "network_if/network_if.h"
#include "node/node_app.h"
#include "uart_term/uart_term.h"

// Prints the device banner, derives the client identity from the MAC address and joins the
// configured network. DisplayAppBanner needs a started network processor, since it queries the
// version and the MAC address, and it passes that address on to fill ClientId. Mqtt_IF_Connect
// takes the network name and key from the board settings, starts the driver in the station role
// and hands over to Network_IF_ConnectAP, showing its progress on the three LEDs.
#define APPLICATION_NAME "Skarvel Demo"
#define BANNER_WIDTH 44
#define LINE_BREAK "\n\r"

// Leaves room for the terminator: within the limit of 33 bytes a terminated name has at most 32
// characters, so the copy into acSSID in Mqtt_IF_Connect cannot overrun.
static_assert(BOARD_SSID_SIZE <= SSID_LEN_MAX + 1, "the network name has at most 32 bytes");

char ClientId[CLIENT_ID_SIZE];

static void ReportBorder(void) {
    Report("\t");
    printBorder('=', BANNER_WIDTH);
    Report(LINE_BREAK);
}

int32_t DisplayAppBanner(const char* appName, const char* appVersion) {
    SlDeviceVersion_t ver;
    memset(&ver, 0, sizeof(ver));
    uint8_t ucConfigOpt = SL_DEVICE_GENERAL_VERSION;
    uint16_t ucConfigLen = sizeof(ver);
    sl_DeviceGet(SL_DEVICE_GENERAL, &ucConfigOpt, &ucConfigLen, (uint8_t*)&ver);

    uint8_t macAddress[6] = {0, 0, 0, 0, 0, 0};
    uint16_t macAddressLen = sizeof(macAddress);
    // This result alone decides what the method returns and whether an identity is derived;
    // start_up halts when it is negative.
    int32_t lRetVal = sl_NetCfgGet(SL_NETCFG_MAC_ADDRESS_GET, NULL, &macAddressLen, macAddress);

    Report(LINE_BREAK);
    ReportBorder();
    Report("\t   %s Example Ver: %s", appName, appVersion);
    Report(LINE_BREAK);
    ReportBorder();
    Report(LINE_BREAK);
    Report("\t CHIP: 0x%x", (unsigned)ver.ChipId);
    Report(LINE_BREAK);
    Report("\t MAC:  %d.%d.%d.%d", ver.FwVersion[0], ver.FwVersion[1], ver.FwVersion[2], ver.FwVersion[3]);
    Report(LINE_BREAK);
    Report("\t PHY:  %d.%d.%d.%d", ver.PhyVersion[0], ver.PhyVersion[1], ver.PhyVersion[2], ver.PhyVersion[3]);
    Report(LINE_BREAK);
    Report("\t NWP:  %d.%d.%d.%d", ver.NwpVersion[0], ver.NwpVersion[1], ver.NwpVersion[2], ver.NwpVersion[3]);
    Report(LINE_BREAK);
    Report("\t ROM:  %d", ver.RomVersion);
    Report(LINE_BREAK);
    Report("\t HOST: %s", SL_DRIVER_VERSION);
    Report(LINE_BREAK);
    Report("\t MAC address: %02x:%02x:%02x:%02x:%02x:%02x", macAddress[0], macAddress[1], macAddress[2],
           macAddress[3], macAddress[4], macAddress[5]);
    Report(LINE_BREAK);
    Report(LINE_BREAK);
    ReportBorder();
    Report(LINE_BREAK);

    // Without the MAC address there is no identity to derive.
    if (lRetVal >= 0) SetClientIdNamefromMacAddress(macAddress);
    return lRetVal;
}

// Gives lower-case digits: 0x30 is '0', and 0x57 + 10 is 0x61, 'a'.
static char HexDigit(uint8_t nibble) { return (char)(nibble < 10 ? nibble + 0x30 : nibble + 0x57); }

// Writes two digits per byte, high nibble first, so 0x4B becomes "4b". The twelve digits fill
// indexes 0 to 11, and the thirteenth byte keeps its static zero as the terminator.
void SetClientIdNamefromMacAddress(const uint8_t* macAddress) {
    // The identity is set once; later calls leave it as it is.
    if (ClientId[0] != '\0') return;
    for (int i = 0; i < 6; i++) {
        ClientId[2 * i] = HexDigit(macAddress[i] >> 4);
        ClientId[2 * i + 1] = HexDigit(macAddress[i] & 0x0F);
    }
}

static void LightsOff(void) {
    GPIO_write(CC3220SF_LAUNCHXL_GPIO_LED_D7, 0);
    GPIO_write(CC3220SF_LAUNCHXL_GPIO_LED_D6, 0);
    GPIO_write(CC3220SF_LAUNCHXL_GPIO_LED_D5, 0);
}

int32_t Mqtt_IF_Connect(void) {
    const Board_Settings* settings = Board_getSettings();
    char acSSID[SSID_LEN_MAX + 1];
    memset(acSSID, 0, sizeof(acSSID));
    // A local copy, because the operator fallback writes the typed name into this buffer. The
    // cleared 33rd byte terminates a 32-character name.
    memcpy(acSSID, settings->ssid, strlen(settings->ssid));

    DisplayBanner(APPLICATION_NAME);
    LightsOff();

    Network_IF_ResetMCUStateMachine();
    int32_t lRetVal = Network_IF_InitDriver(ROLE_STA);
    if (lRetVal < 0) {
        Report("Failed to start SimpleLink Device\n\r");
        return -1;
    }
    GPIO_write(CC3220SF_LAUNCHXL_GPIO_LED_D5, 1);
    LedTimerConfigNStart();

    SlWlanSecParams_t SecurityParams;
    // The driver only reads the key.
    SecurityParams.Key = (signed char*)const_cast<char*>(settings->passphrase);
    SecurityParams.KeyLen = (uint8_t)strlen(settings->passphrase);
    SecurityParams.Type = settings->securityType;
    lRetVal = Network_IF_ConnectAP(acSSID, SecurityParams);
    if (lRetVal < 0) {
        Report("Connection to an AP failed\n\r");
        return -1;
    }

    LedTimerDeinitStop();
    GPIO_write(CC3220SF_LAUNCHXL_GPIO_LED_D7, 1);
    sleep(1);
    AnnounceTimerConfigNStart();
    LightsOff();
    return 0;
}
