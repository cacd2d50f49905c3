// The power detector: one averaged burst of conversions.
#pragma once

#include <cstdint>

#define ADC_BURST 3125

extern uint16_t adcValue1[ADC_BURST];
extern uint32_t adcValue1MicroVolt[ADC_BURST];

uint32_t ReadADC(void);
