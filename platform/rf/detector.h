// The arithmetic of one detector sample, inline so that the conversion path
// (and a benchmark's reference loop) costs no call: the seeded noise and the
// rounding to microvolts.
#pragma once

#include <algorithm>
#include <cstdint>

namespace host::rf {

constexpr double FULL_SCALE_MV = 1467.0;

// SplitMix64: a counter-based generator, so its whole state is one word
// that advances by a constant per draw.
inline uint64_t splitmix(uint64_t* x) {
    uint64_t z = (*x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Roughly normal, mean 0 and deviation 1: three uniforms in [-1, 1).
inline double normal(uint64_t* x) {
    double sum = 0;
    for (int i = 0; i < 3; i++) sum += (double)(splitmix(x) >> 11) / 4503599627370496.0 - 1.0;
    return sum;
}

// llround for 0 <= v < 2^32: the truncation and the remainder are exact.
inline uint32_t round_nonnegative(double v) {
    const uint32_t whole = (uint32_t)v;
    return whole + (v - whole >= 0.5 ? 1 : 0);
}

// One sample in microvolts of a level in millivolts with its jitter, within
// the ADC's range; draws from the noise state `x`.
inline uint32_t sample_uv(double levelMv, double jitterMv, uint64_t* x) {
    const double mv = levelMv + jitterMv * normal(x);
    return round_nonnegative(std::clamp(mv, 0.0, FULL_SCALE_MV) * 1000.0);
}

}  // namespace host::rf
