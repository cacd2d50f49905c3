// tune_PLL over every float, negatives, infinities and NaN included: each
// group of four input bytes is the bit pattern of one request. Every call
// sends the 14-frame sequence; requests the plan covers come back as the
// frequency asked for, and the synthesizer decodes the same from the frames.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/rf/rf_frontend.h"
#include "fuzz_support.h"

namespace {

const uint32_t REGISTERS[14] = {12, 5, 5, 9, 12, 6, 6, 2, 5, 5, 3, 5, 4, 12};
// Below this the plan tunes its lowest whole MHz; far above it the integer
// part of N no longer fits its 19 bits.
const double LOWEST_OUTPUT = 46.875;
const double LOWEST_TUNED = 157.0 - 110.0;
const double HIGHEST_OUTPUT = 25.0 * 2 * 0x7FFFF;

void check_frames() {
    const std::vector<uint32_t> frames = host::rf::frames();
    fuzz::check(frames.size() == 14, "every request sends 14 frames");
    for (size_t i = 0; i < 14; i++) fuzz::check(frames[i] >> 25 == REGISTERS[i], "the register sequence");
    fuzz::check(frames[10] >> 24 == 6, "N's integer part keeps to 19 bits");
}

void check_tune(float request, float tuned) {
    const double output = (double)request - 110.0;
    const double want = output > LOWEST_OUTPUT ? output : LOWEST_TUNED;
    if (std::isnan(request) || want >= HIGHEST_OUTPUT) return;
    fuzz::check(std::fabs(tuned - want) <= want * 1e-6 + 25.0 / 16777216.0, "the frequency asked for");
    fuzz::check(std::fabs(host::rf::output_mhz() - tuned) <= tuned * 1e-6, "the synthesizer agrees");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::open_console();
    fuzz::open_front_end();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    fuzz::HeapLevel level;
    for (size_t at = 0; at + 4 <= size; at += 4) {
        float request;
        memcpy(&request, bytes + at, sizeof(request));
        host::rf::clear_frames();
        const float tuned = tune_PLL(request, PLL_SPI);
        check_frames();
        check_tune(request, tuned);
    }
    fuzz::console();
    return 0;
}
