// The power detector: one burst of conversions averaged into microvolts.
#include "rf/adc_read.h"

#include <cstdint>

#include "board/CC3220SF_LAUNCHXL.h"
#include "drivers/ADC.h"
#include "node/threads.h"
#include "uart_term/uart_term.h"
#include "kernel.h"

uint16_t adcValue1[ADC_BURST];
uint32_t adcValue1MicroVolt[ADC_BURST];

namespace {

// Out of the burst's way: a failure is rare.
[[gnu::cold]] void report_failed(uint16_t i) { Report("ADC channel 1 convert failed (%d)\n", i); }

}  // namespace

uint32_t ReadADC(void) {
    const uint32_t chunk = ADC_BURST;
    // 3125 full-scale samples overflow 32 bits.
    uint64_t totalVolts = 0;
    ADC_Params params;
    ADC_Params_init(&params);
    ADC_Handle adc = ADC_open(CC3220SF_LAUNCHXL_ADC1, &params);
    if (adc == NULL) {
        Report("Error initializing ADC channel 1\n");
        halt_forever();
    }
    for (uint16_t i = 1; i <= chunk; i++) {
        int_fast16_t res = ADC_convert(adc, &adcValue1[i - 1]);
        if (res == ADC_STATUS_SUCCESS) {
            adcValue1MicroVolt[i - 1] = ADC_convertToMicroVolts(adc, adcValue1[i - 1]);
            totalVolts += adcValue1MicroVolt[i - 1];
        } else {
            report_failed(i);
        }
    }
    // Formed after the burst, so a failed last conversion still gives the
    // burst's average (failed samples count as zero, as everywhere).
    const uint32_t avgVal = (uint32_t)(totalVolts / chunk);
    Report("ADC channel 1 convert result (%d): %d uV\n\r", (int)chunk, (int)avgVal);
    ADC_close(adc);
    return avgVal;
}
