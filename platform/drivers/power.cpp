// Power and DMA drivers and the clock and reset controller. The power policy
// runs only from the idle loop when the table enables it; this board's table
// does not, so deep sleep is never entered.
#include <atomic>

#include "drivers/Power.h"

namespace {

std::atomic<bool> gDeepSleep{false};
std::atomic<uint32_t> gDmaErrorStatus{0};

}  // namespace

// The virtual board is up before the firmware's entry runs (platform/host/boot.cpp):
// its clocks need no setting.
void PRCMCC3200MCUInit(void) {}

int_fast16_t Power_init(void) {
    if (Power_config.enablePolicy && Power_config.policyInitFxn) Power_config.policyInitFxn();
    return 0;
}

void Power_initPolicy(void) {}

void Power_sleepPolicy(void) { gDeepSleep.store(true); }

bool Power_deepSleepEntered(void) { return gDeepSleep.load(); }

void UDMA_init(void) {}

uint32_t UDMA_getErrorStatus(void) { return gDmaErrorStatus.load(); }

void UDMA_clearErrorStatus(void) { gDmaErrorStatus.store(0); }
