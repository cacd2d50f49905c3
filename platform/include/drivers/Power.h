// Power and DMA drivers, and the chip's clock and reset controller.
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

extern const Power_ConfigV1 Power_config;

void PRCMCC3200MCUInit(void);
int_fast16_t Power_init(void);
void Power_initPolicy(void);
void Power_sleepPolicy(void);
// True once the chip has entered low-power deep sleep.
bool Power_deepSleepEntered(void);

typedef struct {
    void* controlBaseAddr;  // 1024-byte channel control table, 1024-aligned
    void (*dmaErrorFxn)(uintptr_t arg);
    uint32_t intNum;
    uint32_t intPriority;
} UDMA_Config;

extern const UDMA_Config UDMA_config;

void UDMA_init(void);
// DMA error status of the controller; clearing it re-arms the error interrupt.
uint32_t UDMA_getErrorStatus(void);
void UDMA_clearErrorStatus(void);
