// The limit of a scan job on this machine: the sweep's arithmetic and
// nothing else. Per step the synthesizer plan of the request and its decode
// into the frequency listened to, the scene's level there, and a burst of
// jittered samples through the ADC's codes, averaged as the node does; no
// frames, no drivers, no console.
#include <cmath>
#include <cstdint>

#include "bench/limit.h"
#include "platform/host/devices.h"
#include "platform/rf/detector.h"
#include "platform/rf/rf_frontend.h"
#include "scan/sweep_plan.h"

namespace bench {
namespace {

constexpr uint32_t BURST = 3125;

uint32_t floor_u32(float v) { return (uint32_t)std::floor((double)v); }

// The frequency the receiver listens to for a request of whole MHz: the
// plan's divider k and N (requests below the plan take its lowest), then
// the synthesizer's output from them.
double listened_mhz(int32_t requestMhz) {
    float freq = (float)requestMhz - 110.0f;
    if (!(freq > 46.875f)) freq = 157.0f - 110.0f;
    int32_t k = (int32_t)floor_u32(3000.0f / freq);
    if (k > 1) k -= k % 2;
    const float x = k * freq / 25;
    const uint32_t nInt = floor_u32(x) & 0x7FFFF;
    const uint32_t nFrac = (uint32_t)std::round((double)((x - floor_u32(x)) * 16777216.0f)) & 0xFFFFFF;
    return 25.0 * (nInt + nFrac / 16777216.0) / (k & 0x3F) + host::rf::IF_MHZ;
}

}  // namespace

void limit_sweep(int32_t fmin, int32_t fmax, int32_t nSamples, uint32_t seed, uint8_t* readings) {
    const int64_t step = step_size(fmin, fmax, nSamples);
    const double jitter = host::rf::jitter_mv();
    uint64_t noise = seed;
    int index = 0;
    for (int64_t f = fmin; f <= fmax; f += step) {
        const double level = host::rf::scene_mv(listened_mhz((int32_t)(f / 1000000)));
        uint64_t sum = 0;
        for (uint32_t i = 0; i < BURST; i++)
            sum += host::adc_microvolts(host::adc_code(host::rf::sample_uv(level, jitter, &noise)));
        readings[index++] = (uint8_t)(sum / BURST / 1000);
    }
}

}  // namespace bench
