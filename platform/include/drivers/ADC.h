// ADC driver: one-shot conversions on the channels of the board's ADC table.
#pragma once

#include <cstdint>

typedef struct ADC_Object* ADC_Handle;

#define ADC_STATUS_SUCCESS 0
#define ADC_STATUS_ERROR (-1)

typedef struct {
    void* custom;
    bool isProtected;
} ADC_Params;

// A channel of the board's ADC table (board/): channel code << 8 | pin code.
typedef struct {
    uint32_t adcPin;
} ADC_HWAttrs;

typedef struct {
    const ADC_HWAttrs* hwAttrs;
} ADC_Config;

extern const ADC_Config ADC_config[];
extern const uint_least8_t ADC_count;

void ADC_init(void);
void ADC_Params_init(ADC_Params* params);
ADC_Handle ADC_open(uint_least8_t index, ADC_Params* params);
int_fast16_t ADC_convert(ADC_Handle handle, uint16_t* value);
uint32_t ADC_convertToMicroVolts(ADC_Handle handle, uint16_t rawValue);
void ADC_close(ADC_Handle handle);
