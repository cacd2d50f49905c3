// The LaunchPad's resource tables, handed to the board drivers, and its start-up.
#include <cstdint>

#include "board/CC3220SF_LAUNCHXL.h"
#include "drivers/ADC.h"
#include "drivers/GPIO.h"
#include "drivers/Power.h"
#include "drivers/SPI.h"
#include "drivers/UART.h"
#include "kernel.h"

// Pin fields of the tables: pin code (package pin - 1) | multiplexer mode << 8.
#define PIN(packagePin, mode) ((uint16_t)(((mode) << 8) | ((packagePin)-1)))
#define INT_PRIORITY_LOWEST (~0u)

// DMA channel with its peripheral assignment (0 first, 1 second) in bits 8-15.
#define DMA_CHANNEL(channel, assignment) (((assignment) << 8) | (channel))

/* ---- ADC: channel code << 8 | pin code ---- */

static const ADC_HWAttrs adcCC3220SHWAttrs[CC3220SF_LAUNCHXL_ADCCOUNT] = {
    {0x103A},  // package pin 59, channel 2
    {0x183B},  // package pin 60, channel 3: the power detector
};

const ADC_Config ADC_config[CC3220SF_LAUNCHXL_ADCCOUNT] = {
    {&adcCC3220SHWAttrs[CC3220SF_LAUNCHXL_ADC0]},
    {&adcCC3220SHWAttrs[CC3220SF_LAUNCHXL_ADC1]},
};

const uint_least8_t ADC_count = CC3220SF_LAUNCHXL_ADCCOUNT;

/* ---- GPIO ---- */

// SW3 is the LaunchPad's own: GPIO 13 (package pin 4), port 1 bit 5, input,
// no pull, rising edge like SW2. The LEDs' output level is kept in bit 19 by
// the driver, so the words are writable.
static GPIO_PinConfig gpioPinConfigs[CC3220SF_LAUNCHXL_GPIOCOUNT] = {
    0x02010240,  // SW2: GPIO 22 (package pin 15)
    0x02010120,  // SW3: GPIO 13 (package pin 4)
    0x00200102,  // LED D7: GPIO 9 (package pin 64), 6 mA, low
    0x00200104,  // LED D6: GPIO 10 (package pin 1), 6 mA, low
    0x00200108,  // LED D5: GPIO 11 (package pin 2), 6 mA, low
};

// One slot per push button, filled at run time.
static GPIO_CallbackFxn gpioCallbackFunctions[2] = {NULL, NULL};

const GPIO_Config GPIO_config = {
    gpioPinConfigs, gpioCallbackFunctions, CC3220SF_LAUNCHXL_GPIOCOUNT, 2, INT_PRIORITY_LOWEST,
};

/* ---- SPI: DMA above 100 bytes, 4-pin mode, no turbo, filler 0 ---- */

static const SPI_HWAttrs spiCC3220SDMAHWAttrs[CC3220SF_LAUNCHXL_SPICOUNT] = {
    // The network processor's link: no pins of ours, software chip select.
    {0x44022000, 193, INT_PRIORITY_LOWEST, 1, 0, 0, 0, DMA_CHANNEL(12, 0), DMA_CHANNEL(13, 0), 100,
     0, SPI_PIN_NONE, SPI_PIN_NONE, SPI_PIN_NONE, SPI_PIN_NONE},
    // The general-purpose port to the synthesizer: hardware chip select, active high.
    {0x44021000, 192, INT_PRIORITY_LOWEST, 0, 0, 0, 0, DMA_CHANNEL(6, 1), DMA_CHANNEL(7, 1), 100,
     0, PIN(5, 7), PIN(6, 7), PIN(7, 7), PIN(8, 7)},
};

const SPI_Config SPI_config[CC3220SF_LAUNCHXL_SPICOUNT] = {
    {&spiCC3220SDMAHWAttrs[CC3220SF_LAUNCHXL_SPI0]},
    {&spiCC3220SDMAHWAttrs[CC3220SF_LAUNCHXL_SPI1]},
};

const uint_least8_t SPI_count = CC3220SF_LAUNCHXL_SPICOUNT;

/* ---- UART: no flow control, 32-byte receive ring each ---- */

static const UART_HWAttrs uartCC3220SHWAttrs[CC3220SF_LAUNCHXL_UARTCOUNT] = {
    {0x4000C000, 21, INT_PRIORITY_LOWEST, 0, 32, PIN(57, 3), PIN(55, 3)},  // the console
    {0x4000D000, 22, INT_PRIORITY_LOWEST, 0, 32, PIN(8, 5), PIN(7, 5)},    // never opened
};

const UART_Config UART_config[CC3220SF_LAUNCHXL_UARTCOUNT] = {
    {&uartCC3220SHWAttrs[CC3220SF_LAUNCHXL_UART0]},
    {&uartCC3220SHWAttrs[CC3220SF_LAUNCHXL_UART1]},
};

const uint_least8_t UART_count = CC3220SF_LAUNCHXL_UARTCOUNT;

/* ---- DMA ---- */

alignas(1024) static uint8_t dmaControlTable[1024];

const UDMA_Config UDMA_config = {dmaControlTable, dmaErrorFxn, 63, 0xFF};

void dmaErrorFxn(uintptr_t arg) {
    (void)arg;
    UDMA_getErrorStatus();
    UDMA_clearErrorStatus();
    // A DMA error halts the node; waiting leaves the processor to others.
    for (;;) sleep(3600);
}

/* ---- Power: the policy stays disabled, so the chip never enters deep sleep ---- */

static const Power_ParkInfo parkInfo[] = {
    {1, Power_PARK_WEAK_PULL_DOWN},  {2, Power_PARK_WEAK_PULL_DOWN},
    {3, Power_PARK_WEAK_PULL_DOWN},  {4, Power_PARK_WEAK_PULL_DOWN},
    {5, Power_PARK_WEAK_PULL_DOWN},  {6, Power_PARK_WEAK_PULL_DOWN},
    {7, Power_PARK_WEAK_PULL_DOWN},  {8, Power_PARK_WEAK_PULL_DOWN},
    {13, Power_PARK_WEAK_PULL_DOWN}, {15, Power_PARK_WEAK_PULL_DOWN},
    {16, Power_PARK_WEAK_PULL_DOWN}, {17, Power_PARK_WEAK_PULL_DOWN},
    {18, Power_PARK_WEAK_PULL_DOWN}, {19, Power_PARK_WEAK_PULL_DOWN},
    {20, Power_PARK_WEAK_PULL_DOWN}, {21, Power_PARK_WEAK_PULL_DOWN},
    {29, Power_PARK_WEAK_PULL_DOWN}, {30, Power_PARK_WEAK_PULL_DOWN},
    {45, Power_PARK_WEAK_PULL_DOWN}, {50, Power_PARK_WEAK_PULL_DOWN},
    {52, Power_PARK_WEAK_PULL_DOWN}, {53, Power_PARK_WEAK_PULL_DOWN},
    {55, Power_PARK_WEAK_PULL_UP},   {57, Power_PARK_WEAK_PULL_UP},
    {58, Power_PARK_WEAK_PULL_DOWN}, {59, Power_PARK_WEAK_PULL_DOWN},
    {60, Power_PARK_WEAK_PULL_DOWN}, {61, Power_PARK_WEAK_PULL_DOWN},
    {62, Power_PARK_WEAK_PULL_DOWN}, {63, Power_PARK_WEAK_PULL_DOWN},
    {64, Power_PARK_WEAK_PULL_DOWN},
};

const Power_ConfigV1 Power_config = {
    Power_initPolicy,
    Power_sleepPolicy,
    NULL,
    NULL,
    false,  // enablePolicy
    true,   // wake-up from a GPIO in deep sleep
    false,
    true,   // wake-up from the network processor
    2,      // GPIO wake-up source
    1,      // GPIO wake-up trigger
    0xF,    // all four SRAM columns retained
    false,
    2,      // I/O retention group
    parkInfo,
    sizeof(parkInfo) / sizeof(parkInfo[0]),
};

void CC3220SF_LAUNCHXL_initGeneral(void) {
    PRCMCC3200MCUInit();
    Power_init();
}
