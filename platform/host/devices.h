// What hangs on the board's buses and pins on this host, and test access to it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace host {

// SPI: a device on the bus whose clock is on `clkPackagePin` receives each frame.
void spi_attach(int clkPackagePin, std::function<void(uint32_t frame)> device);

// ADC: what a package pin reads. `take` gives the next `n` samples in
// microvolts, in the order they are converted. A source that can take back
// the last `n` samples given and not converted offers `give_back`; a channel
// then samples it ahead in bursts, otherwise once per conversion. A source
// that offers `take_codes` gives the same samples as the ADC's codes (0 to
// ADC_MAX_CODE, which conversions rely on), saving the channel a pass over
// them; it gives 1 to `n` of them and says how many, so a voltage that
// changes over time is taken ahead no further than it stays. A channel takes
// its pin's source when it opens.
struct AnalogSource {
    void (*take)(void* context, uint32_t* microvolts, uint32_t n);
    void (*give_back)(void* context, uint32_t n);
    void* context;
    uint32_t (*take_codes)(void* context, uint16_t* codes, uint32_t n) = nullptr;
};
void adc_attach(int packagePin, AnalogSource source);
// The voltage at the pin changes: what a channel took ahead is given back
// before its next conversion. Safe from any thread, without locks.
void adc_source_changed(int packagePin);
// The ADC's 12-bit codes over 0..1467000 µV, rounded to the nearest.
constexpr uint32_t ADC_FULL_SCALE_UV = 1467000;
constexpr uint32_t ADC_MAX_CODE = 4095;
// The code of a voltage no higher than the full scale.
constexpr uint16_t adc_code_within(uint32_t microVolts) {
    return static_cast<uint16_t>((uint64_t(microVolts) * ADC_MAX_CODE + ADC_FULL_SCALE_UV / 2) / ADC_FULL_SCALE_UV);
}
constexpr uint16_t adc_code(uint32_t microVolts) {
    return adc_code_within(microVolts > ADC_FULL_SCALE_UV ? ADC_FULL_SCALE_UV : microVolts);
}
constexpr uint32_t adc_microvolts(uint16_t code) {
    return static_cast<uint32_t>((uint64_t(code) * ADC_FULL_SCALE_UV + ADC_MAX_CODE / 2) / ADC_MAX_CODE);
}
// Fault injection: conversion number n (1-based, counted per open) fails when
// the predicate says so. Empty: no faults. A channel takes it when it opens.
void adc_set_fault(std::function<bool(uint32_t n)> fails);
// Makes ADC_open fail while true.
void adc_set_open_fails(bool fails);

// GPIO: a press of a push button (board index 0 or 1), as the signal does.
void gpio_press(int index);
// Output level recorded in bit 19 of a pin entry; 0 for an index outside
// the table, board_index_of's -1 too.
int gpio_level(int index);

// UART 0: by default the process's standard input and output. A capture
// collects the output instead; fed bytes are read before standard input.
void uart_capture(bool on);
std::string uart_take_output();
void uart_feed_input(const std::string& bytes);

}  // namespace host
