// The limit of a scan job on this machine: the sweep's arithmetic alone.
#pragma once

#include <cstdint>

namespace bench {

// The limit loop: the readings of a sweep over the scene of this process,
// from the noise seed's start, by their arithmetic alone.
void limit_sweep(int32_t fmin, int32_t fmax, int32_t nSamples, uint32_t seed, uint8_t* readings);

}  // namespace bench
