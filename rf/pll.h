// The synthesizer: its SPI link, start-up table and frequency plan.
#pragma once

#include <cstdint>

#include "drivers/SPI.h"

SPI_Handle myInitSPI(void);
int PLL_TX(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, SPI_Handle spi);
void init_PLL(SPI_Handle spi, uint16_t* checksums);
float tune_PLL(float freq, SPI_Handle spi);
