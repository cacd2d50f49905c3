// ADC driver: one-shot conversions on the channels of the board's ADC table.
// Every call is for threads only (a conversion may wait for the converter);
// none has a callback. A channel is opened by one user at a time.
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

// The board's table (board/), read by the driver; ADC_count entries.
extern const ADC_Config ADC_config[];
extern const uint_least8_t ADC_count;

// Prepares the driver. MUST be called once before any other ADC call.
void ADC_init(void);

// Fills `params` with the defaults (no custom settings, not protected).
void ADC_Params_init(ADC_Params* params);

// Opens channel `index` of ADC_config.
//   params: the settings, or NULL for the defaults.
//   returns the channel's handle, or NULL when `index` is not in the table or
//           the channel is already open.
// Never blocks.
ADC_Handle ADC_open(uint_least8_t index, ADC_Params* params);

// Samples the channel once into `value`: a 12-bit code, 0 to 4095 for 0 to
// 1467000 µV at the pin.
//   returns ADC_STATUS_SUCCESS, or ADC_STATUS_ERROR (value left as it was) for
//           a failed conversion, a closed channel or a NULL argument.
// Blocks for one conversion: 16 µs on the board (on this host only under
// --hw-timing, otherwise not at all).
int_fast16_t ADC_convert(ADC_Handle handle, uint16_t* value);

// The voltage of code `rawValue`, in microvolts (rounded). Never blocks; no
// error: any code gives a voltage.
uint32_t ADC_convertToMicroVolts(ADC_Handle handle, uint16_t rawValue);

// Closes the channel; a NULL handle is ignored. Never blocks.
void ADC_close(ADC_Handle handle);
