// Power and DMA drivers, and the chip's clock and reset controller. All
// calls here never block and are for start-up code and threads; none has a
// callback of its own (the table's hooks are called as stated).
#pragma once

#include <cstdint>

typedef void (*Power_PolicyFxn)(void);

typedef struct {
    uint8_t pin;         // package pin
    uint8_t parkState;   // Power_PARK_*
} Power_ParkInfo;

#define Power_PARK_WEAK_PULL_DOWN 0
#define Power_PARK_WEAK_PULL_UP 1

typedef struct {
    Power_PolicyFxn policyInitFxn;
    Power_PolicyFxn policyFxn;
    void (*enterLPDSHookFxn)(void);
    void (*resumeLPDSHookFxn)(void);
    bool enablePolicy;
    bool enableGPIOWakeupLPDS;
    bool enableGPIOWakeupShutdown;
    bool enableNetworkWakeupLPDS;
    uint32_t wakeupGPIOSourceLPDS;
    uint32_t wakeupGPIOTypeLPDS;
    uint32_t ramRetentionMaskLPDS;
    bool keepDebugActiveDuringLPDS;
    uint32_t ioRetentionShutdown;
    const Power_ParkInfo* pinParkDefs;
    uint32_t numPins;
} Power_ConfigV1;

// The board's power table (board/).
extern const Power_ConfigV1 Power_config;

// Sets up the chip's clock and reset controller for the application
// processor. MUST be the first call after reset, before any thread exists.
// On this host the virtual board is already up by then: nothing to do.
void PRCMCC3200MCUInit(void);

// Starts the power driver with Power_config: when enablePolicy is set it
// calls policyInitFxn now and policyFxn from the idle loop; otherwise the
// chip never sleeps. Returns 0.
int_fast16_t Power_init(void);

// The board's power policy: the initialisation, and the sleep the idle loop
// would enter (low-power deep sleep).
void Power_initPolicy(void);
void Power_sleepPolicy(void);

// True once the chip has entered low-power deep sleep (a test's view).
bool Power_deepSleepEntered(void);

typedef struct {
    void* controlBaseAddr;  // 1024-byte channel control table, 1024-aligned
    void (*dmaErrorFxn)(uintptr_t arg);
    uint32_t intNum;
    uint32_t intPriority;
} UDMA_Config;

// The board's DMA table (board/). On a bus error the controller calls
// dmaErrorFxn in interrupt context.
extern const UDMA_Config UDMA_config;

// Prepares the DMA controller with UDMA_config.
void UDMA_init(void);
// The controller's error status (0: no error); clearing it re-arms the
// error interrupt. Any context.
uint32_t UDMA_getErrorStatus(void);
void UDMA_clearErrorStatus(void);
