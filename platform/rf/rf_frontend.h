// The virtual RF front end: the synthesizer on SPI 1 and the power detector
// on ADC 1 (package pin 60), and the host-side view of both for tests and tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/command_line.h"

namespace host::rf {

struct Settings {
    std::string scene;  // --rf-scene FILE: empty, the built-in scene
    uint32_t seed = 1;  // --rf-seed N
    std::string world;  // --rf-world FILE: empty, none
};
// The front end's command-line options, written into `s`.
cli::Options options(Settings& s);
// Attaches the synthesizer to SPI 1 and the detector to ADC 1, with the
// scene, world and seed of `s`, the node standing where the board's settings
// record puts it, and the synthesizer at power-up. False when a scene or
// world file cannot be used, `error` says why ("--rf-scene F: line 3: ...").
bool install(const Settings& s = {}, std::string* error = nullptr);

// The receiver listens this far above the synthesizer's output.
constexpr double IF_MHZ = 110.0;
// Frames kept for frames(); older ones are dropped.
constexpr size_t FRAMES_KEPT = 16384;

// --- Synthesizer -----------------------------------------------------------
// Frames received, oldest first (at most FRAMES_KEPT of them).
std::vector<uint32_t> frames();
// Frames received since install, dropped ones included.
uint64_t frame_count();
void clear_frames();
// The 24-bit data last written to register `address` (0..63).
uint32_t register_data(int address);
// The 9-bit value last written to VCO sub-register `sub` (0..15) through
// register 5.
uint32_t vco_register(int sub);
// The output frequency in MHz, latched when the fraction register (4) is
// written, from the reference divider (reg 2), N integer (reg 3), N fraction
// (reg 4), the mode (VCO sub-register 3, bit 0: fundamental, else doubled)
// and the output divider (VCO sub-register 2, low 6 bits). 0 while the
// programmed values give no output (no divider, no reference).
double output_mhz();
// Every latched output, oldest first (at most FRAMES_KEPT of them).
std::vector<double> tunes();
// Where the receiver listens: output + IF_MHZ; 0 without an output.
double listen_mhz();
// Back to power-up: registers zero, nothing latched, frames cleared.
void reset_synthesizer();

// --- Scene and detector ------------------------------------------------------
// Replaces the scene with one in the text format of SCENES.md. On an error
// the scene is kept and `error` says where ("line 3: ...").
// Its emitters are heard from the node's place.
bool set_scene(const std::string& text, std::string* error);
// Moves the node: its emitters' levels follow.
void set_place(double latitude, double longitude);
// The built-in scene's text.
const char* default_scene();
// Seeds the floor's grass and the per-conversion jitter.
void set_seed(uint32_t seed);
// The scene's level in millivolts at `mhz`, without jitter, now or at
// kernel time `kernelUs`.
double scene_mv(double mhz);
double scene_mv(double mhz, uint64_t kernelUs);
// The clock a scene that changes follows: the kernel's, unless a test sets
// another (nullptr: the kernel's again).
void set_clock(uint64_t (*now_us)());
// The scene's jitter: its deviation in millivolts.
double jitter_mv();
// One detector sample in microvolts at the frequency listened to now, with
// jitter, within the ADC's 0..1467000 µV.
uint32_t detector_uv();

}  // namespace host::rf
