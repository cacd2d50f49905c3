// The synthesizer module PLL: its write-only SPI link, the start-up register
// table and the frequency plan.
#include "rf/pll.h"

#include <cmath>
#include <cstdint>

#include "board/CC3220SF_LAUNCHXL.h"
#include "uart_term/uart_term.h"
#include "kernel.h"

namespace {

// One row of the start-up table: the checksum group it counts in, then the
// frame's bytes in wire order.
struct InitFrame {
    uint8_t group;
    uint8_t b[4];
};

const InitFrame kInitTable[] = {
    {0, {14, 0, 2, 154}},   {0, {24, 0, 0, 0}},    {0, {24, 0, 0, 0}},      {0, {0, 20, 242, 234}},
    {1, {2, 0, 0, 4}},      {1, {4, 0, 0, 2}},     {1, {6, 0, 0, 240}},     {1, {10, 0, 44, 80}},
    {2, {10, 0, 193, 64}},  {2, {10, 0, 0, 0}},    {2, {12, 6, 30, 148}},   {2, {14, 0, 66, 154}},
    {3, {17, 131, 125, 254}}, {3, {18, 168, 255, 254}}, {3, {20, 0, 64, 142}}, {3, {22, 15, 128, 66}},
    {4, {24, 0, 0, 0}},     {4, {26, 0, 0, 0}},    {4, {28, 0, 0, 0}},      {4, {30, 0, 1, 130}},
    {5, {32, 0, 1, 100}},   {5, {34, 16, 0, 4}},   {5, {36, 0, 0, 6}},      {5, {38, 0, 36, 178}},
    {6, {8, 0, 0, 0}},      {6, {24, 0, 0, 0}},    {6, {24, 0, 0, 0}},      {6, {24, 0, 0, 0}},
    {6, {4, 0, 0, 2}},      {6, {10, 0, 81, 48}},
    {7, {10, 0, 0, 0}},     {7, {6, 0, 0, 240}},   {7, {10, 0, 0, 0}},      {7, {10, 0, 0, 0}},
    {7, {24, 0, 0, 0}},     {7, {10, 0, 204, 32}}, {7, {24, 0, 0, 0}},
};

const int CHECKSUM_GROUPS = 8;

// At or below this output the divider k no longer fits its 6-bit field (and
// at or below 0 the plan has no meaning): such requests get the lowest whole
// MHz the plan covers.
const float PLL_LOWEST_FREQ = 46.875f;
const float PLL_LOWEST_REQUEST = 157.0f;

// Floor and nearest on the single value widened to double, converted so
// that no value (negative, huge, not a number) is undefined.
uint32_t to_u32(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return UINT32_MAX;
    return (uint32_t)v;
}
uint32_t floor_u32(float v) { return to_u32(floor((double)v)); }
uint32_t nearest_u32(float v) { return to_u32(round((double)v)); }

// Sends register `reg` the 24-bit `word` as one frame.
void pll_write(uint8_t reg, uint32_t word, SPI_Handle spi) {
    PLL_TX((uint8_t)(reg << 1 | (word >> 23 & 1)), (uint8_t)(word >> 15), (uint8_t)(word >> 7),
           (uint8_t)(word << 1), spi);
}

}  // namespace

SPI_Handle myInitSPI(void) {
    SPI_Params params;
    SPI_Params_init(&params);
    params.bitRate = 1000000;
    params.dataSize = 32;
    params.frameFormat = SPI_POL0_PHA0;
    return SPI_open(CC3220SF_LAUNCHXL_SPI1, &params);
}

int PLL_TX(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, SPI_Handle spi) {
    uint32_t txBuf = (uint32_t)b1 << 24 | (uint32_t)b2 << 16 | (uint32_t)b3 << 8 | b4;
    uint32_t rxBuf = 0;
    SPI_Transaction transaction;
    transaction.count = 1;
    transaction.txBuf = &txBuf;
    transaction.rxBuf = &rxBuf;
    transaction.arg = NULL;
    SPI_transfer(spi, &transaction);
    return b1 + b2 + b3 + b4;
}

void init_PLL(SPI_Handle spi, uint16_t* checksums) {
    const size_t rows = sizeof kInitTable / sizeof kInitTable[0];
    uint16_t sum = 0;
    for (size_t i = 0; i < rows; i++) {
        const InitFrame& f = kInitTable[i];
        sum = (uint16_t)(sum + PLL_TX(f.b[0], f.b[1], f.b[2], f.b[3], spi));
        if (i + 1 == rows || kInitTable[i + 1].group != f.group) {
            checksums[f.group] = sum;
            sum = 0;
        }
    }
    for (int g = 0; g < CHECKSUM_GROUPS; g++) checksums[CHECKSUM_GROUPS] += checksums[g];
}

float tune_PLL(float freq, SPI_Handle spi) {
    const float request = freq;
    freq = freq - 110.0f;
    if (!(freq > PLL_LOWEST_FREQ)) {
        Report("PLL request %f MHz below range, tuning %.0f MHz\n\r", (double)request,
               (double)PLL_LOWEST_REQUEST);
        freq = PLL_LOWEST_REQUEST - 110.0f;
    }
    const int32_t f_osc = 25;
    const int32_t R_div = 1;
    const int32_t f_pd = f_osc / R_div;
    const bool doubled = freq > 3000.0f;
    int32_t k = 1;
    float x;
    if (doubled) {
        const float k1 = 0.5f;
        x = k1 * freq / f_pd;
    } else {
        k = (int32_t)floor_u32(3000.0f / freq);
        if (k > 1) k -= k % 2;
        x = k * freq / f_pd;
    }
    uint32_t Nint = floor_u32(x);
    uint32_t Nfrac = nearest_u32((x - Nint) * 16777216.0f);
    Nfrac &= 0xFFFFFF;
    Nint &= 0x7FFFF;
    k &= 0x3F;
    const uint8_t kdiv = (uint8_t)(0xC0 | k);
    const double n = Nint + Nfrac / 16777216.0;
    const float pll_freq = doubled ? (float)(f_pd * n * 2) : (float)(f_pd * n / k);

    const uint32_t dividerWord = (k == 1 || k == 2 ? 0x8000u : 0u) + ((uint32_t)kdiv << 7) + 0x10u;
    pll_write(12, 0x000000, spi);
    pll_write(5, doubled ? 0x00E090 : dividerWord, spi);
    pll_write(5, doubled ? 0x00AD00 : 0x002100, spi);
    pll_write(9, 0x547FFF, spi);
    pll_write(12, 0x000000, spi);
    pll_write(6, 0x030F4A, spi);
    pll_write(6, 0x030F4A, spi);
    pll_write(2, 0x000001, spi);
    pll_write(5, doubled ? 0x002018 : 0x002898, spi);
    pll_write(5, 0x000000, spi);
    pll_write(3, Nint, spi);
    pll_write(5, 0x000000, spi);
    pll_write(4, Nfrac, spi);
    pll_write(12, 0x000000, spi);
    return pll_freq;
}
