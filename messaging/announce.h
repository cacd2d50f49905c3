// The announce and LED timers, the push buttons and the ANNOUNCE document.
#pragma once

#include <cstdint>

#include "board_settings.h"
#include "kernel.h"

extern timer_t g_timer;
extern timer_t ann_timer;
extern uint16_t g_usTimerInts;
extern uint16_t ann_usTimerInts;
extern const char* publish_data;

// Writes the ANNOUNCE document with the node's identity and place.
void BuildAnnounceDocument(const Board_Settings* settings);

void LedTimerConfigNStart(void);
void LedTimerDeinitStop(void);
void AnnounceTimerConfigNStart(void);
void AnnounceTimerDeinitStop(void);
void LedTimerPeriodicIntHandler(sigval val);
void AnnTimerPeriodicIntHandler(sigval val);
void pushButtonInterruptHandler2(uint_least8_t index);
void pushButtonInterruptHandler3(uint_least8_t index);
