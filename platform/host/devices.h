// What hangs on the board's buses and pins on this host, and test access to it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace host {

// SPI: a device on the bus whose clock is on `clkPackagePin` receives each frame.
void spi_attach(int clkPackagePin, std::function<void(uint32_t frame)> device);

// ADC: the voltage in microvolts at a package pin, sampled at each conversion.
void adc_attach(int packagePin, std::function<uint32_t()> microvolts);
// Fault injection: conversion number n (1-based, counted per open) fails when
// the predicate says so. Empty: no faults.
void adc_set_fault(std::function<bool(uint32_t n)> fails);
// Makes ADC_open fail while true.
void adc_set_open_fails(bool fails);

// GPIO: a press of a push button (board index 0 or 1), as the signal does.
void gpio_press(int index);
// Output level recorded in bit 19 of a pin entry.
int gpio_level(int index);

// UART 0: by default the process's standard input and output. A capture
// collects the output instead; fed bytes are read before standard input.
void uart_capture(bool on);
std::string uart_take_output();
void uart_feed_input(const std::string& bytes);

}  // namespace host
