// The virtual RF front end: a fractional-N synthesizer that decodes the
// frames it is sent, and a power detector whose voltage follows an RF scene
// at the frequency the receiver listens to.
#include "rf/rf_frontend.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <sstream>

#include "board_settings.h"
#include "host/devices.h"
#include "host/kernel_host.h"
#include "rf/detector.h"
#include "rf/scene.h"

namespace host::rf {
namespace {

constexpr int SPI1_CLK_PIN = 5;
constexpr int ADC1_PIN = 60;
constexpr double REF_MHZ = 25.0;
const char kDefaultScene[] =
    "# The built-in scene: bands a sweep between 157 and 2147 MHz shows.\n"
    "floor 4 0.6\n"
    "jitter 0.5\n"
    "plateau 174 240 14      # DAB band III\n"
    "carrier 434 180         # a strong ISM-band transmitter\n"
    "plateau 791 821 40      # LTE 800 downlink\n"
    "hump 942.5 35 60        # GSM 900 downlink\n"
    "carrier 1090 90         # aircraft transponder replies\n"
    "plateau 1805 1880 25    # LTE 1800 downlink\n"
    "hump 2140 60 45         # UMTS 2100 downlink\n";

struct State {
    std::mutex lock;
    uint32_t regs[64] = {};
    uint32_t vco[16] = {};
    double output = 0;
    std::deque<uint32_t> frames;
    std::deque<double> tunes;
    uint64_t frameCount = 0;
    Scene scene;
    uint32_t seed = 1;
    double latitude = 0, longitude = 0;  // where the node stands, for emitters
    // Read by the converter without the lock. One converter at a time (the
    // ADC channel's open is exclusive) advances the noise state, so loads
    // and stores do what atomic increments would, for less.
    std::atomic<uint64_t> jitterState{1};
    // Where the latest take left the noise state, for a give-back.
    std::atomic<uint64_t> takenUntil{0};
    std::atomic<double> jitterMv{0};
    // The scene's level where the receiver listens, kept until it retunes
    // or, in a scene that changes, until the next take.
    std::atomic<double> listenMv{0};
    std::atomic<bool> timed{false};
    std::atomic<uint64_t (*)()> clock{kernel::now_us};
};

// Never destroyed: the main thread may still sweep while the process exits.
State& state() {
    static State& s = *new State;
    return s;
}

template <typename T>
void keep(std::deque<T>& q, T v) {
    q.push_back(v);
    if (q.size() > FRAMES_KEPT) q.pop_front();
}

double decode_output(const State& s) {
    const uint32_t r = s.regs[2] & 0x3FFF;
    if (r == 0) return 0;
    const double vcoMhz = REF_MHZ / r * ((s.regs[3] & 0x7FFFF) + s.regs[4] / 16777216.0);
    if ((s.vco[3] & 1) == 0) return 2 * vcoMhz;
    const uint32_t k = s.vco[2] & 0x3F;
    return k == 0 ? 0 : vcoMhz / k;
}

double seconds(uint64_t us) { return (double)us / 1e6; }

// Level where the receiver listens at `us`; only the floor without an output.
double listen_level(const State& s, uint64_t us) {
    return s.output > 0 ? level_at(s.scene, s.seed, s.output + IF_MHZ, seconds(us)) : s.scene.floorMv;
}

void relisten(State& s) {
    const uint64_t us = s.scene.timed() ? s.clock.load(std::memory_order_relaxed)() : 0;
    s.listenMv.store(listen_level(s, us), std::memory_order_relaxed);
    // Samples the ADC took ahead at the old level are stale now.
    host::adc_source_changed(ADC1_PIN);
}

void on_frame(uint32_t frame) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    keep(s.frames, frame);
    s.frameCount++;
    if (frame >> 31) return;  // a read: the node never sends one
    const int address = frame >> 25 & 0x3F;
    const uint32_t word = frame >> 1 & 0xFFFFFF;
    s.regs[address] = word;
    if (address == 5) s.vco[word >> 3 & 0xF] = word >> 7 & 0x1FF;
    if (address == 4) {
        s.output = decode_output(s);
        keep(s.tunes, s.output);
        relisten(s);
    }
}

}  // namespace

std::vector<uint32_t> frames() {
    std::lock_guard<std::mutex> g(state().lock);
    return {state().frames.begin(), state().frames.end()};
}

uint64_t frame_count() {
    std::lock_guard<std::mutex> g(state().lock);
    return state().frameCount;
}

void clear_frames() {
    std::lock_guard<std::mutex> g(state().lock);
    state().frames.clear();
    state().tunes.clear();
}

uint32_t register_data(int address) {
    std::lock_guard<std::mutex> g(state().lock);
    return state().regs[address & 0x3F];
}

uint32_t vco_register(int sub) {
    std::lock_guard<std::mutex> g(state().lock);
    return state().vco[sub & 0xF];
}

double output_mhz() {
    std::lock_guard<std::mutex> g(state().lock);
    return state().output;
}

std::vector<double> tunes() {
    std::lock_guard<std::mutex> g(state().lock);
    return {state().tunes.begin(), state().tunes.end()};
}

double listen_mhz() {
    std::lock_guard<std::mutex> g(state().lock);
    return state().output > 0 ? state().output + IF_MHZ : 0;
}

void reset_synthesizer() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    std::fill(std::begin(s.regs), std::end(s.regs), 0);
    std::fill(std::begin(s.vco), std::end(s.vco), 0);
    s.output = 0;
    s.frames.clear();
    s.tunes.clear();
    s.frameCount = 0;
    relisten(s);
}

namespace {

void use_scene(Scene sc) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    place(&sc, s.latitude, s.longitude);
    s.scene = std::move(sc);
    s.jitterMv.store(s.scene.jitterMv, std::memory_order_relaxed);
    s.timed.store(s.scene.timed(), std::memory_order_relaxed);
    relisten(s);
}

bool read_scene_file(const std::string& path, Scene* sc, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return parse_scene(text.str(), sc, error);
}

// The node's scene, the built-in one without a file, and the world's
// signals; a node with a world and no scene hears the world alone.
bool compose(const Settings& settings, Scene* sc, std::string* error) {
    std::string why;
    if (!settings.scene.empty() && !read_scene_file(settings.scene, sc, &why)) {
        *error = "--rf-scene " + settings.scene + ": " + why;
        return false;
    }
    if (settings.scene.empty() && settings.world.empty()) parse_scene(default_scene(), sc, nullptr);
    if (settings.world.empty()) return true;
    Scene world;
    if (!read_scene_file(settings.world, &world, &why)) {
        *error = "--rf-world " + settings.world + ": " + why;
        return false;
    }
    join(sc, world, settings.scene.empty());
    return true;
}

}  // namespace

bool set_scene(const std::string& text, std::string* error) {
    Scene sc;
    if (!parse_scene(text, &sc, error)) return false;
    use_scene(std::move(sc));
    return true;
}

void set_place(double latitude, double longitude) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.latitude = latitude;
    s.longitude = longitude;
    place(&s.scene, latitude, longitude);
    relisten(s);
}

const char* default_scene() { return kDefaultScene; }

void set_seed(uint32_t seed) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.seed = seed;
    s.jitterState.store(seed, std::memory_order_relaxed);
    s.takenUntil.store(seed + 1, std::memory_order_relaxed);  // nothing to give back
    relisten(s);
}

double scene_mv(double mhz) { return scene_mv(mhz, state().clock.load(std::memory_order_relaxed)()); }

double scene_mv(double mhz, uint64_t kernelUs) {
    std::lock_guard<std::mutex> g(state().lock);
    return level_at(state().scene, state().seed, mhz, seconds(kernelUs));
}

void set_clock(uint64_t (*now_us)()) { state().clock.store(now_us ? now_us : kernel::now_us); }

double jitter_mv() { return state().jitterMv.load(std::memory_order_relaxed); }

namespace {

// One draw of the noise: three steps of its generator.
constexpr uint64_t DRAW = 3 * 0x9E3779B97F4A7C15ull;

// A scene that changes is looked at anew for every take.
void follow_time(State& s) {
    std::lock_guard<std::mutex> g(s.lock);
    s.listenMv.store(listen_level(s, s.clock.load(std::memory_order_relaxed)()), std::memory_order_relaxed);
}

// The next n samples, each as `put(i, microvolts)` has it.
template <typename Put>
void draw(void* state, uint32_t n, Put put) {
    State& s = *static_cast<State*>(state);
    if (s.timed.load(std::memory_order_relaxed)) follow_time(s);
    uint64_t x = s.jitterState.load(std::memory_order_relaxed);
    const double level = s.listenMv.load(std::memory_order_relaxed);
    const double jitter = s.jitterMv.load(std::memory_order_relaxed);
    for (uint32_t i = 0; i < n; i++) put(i, sample_uv(level, jitter, &x));
    s.jitterState.store(x, std::memory_order_relaxed);
    s.takenUntil.store(x, std::memory_order_relaxed);
}

void take(void* state, uint32_t* microvolts, uint32_t n) {
    draw(state, n, [microvolts](uint32_t i, uint32_t uv) { microvolts[i] = uv; });
}

// Samples of a scene that changes, taken at one look: a millisecond of
// conversions on the board.
constexpr uint32_t TIMED_TAKE = 64;

// A sample never exceeds the full scale.
uint32_t take_codes(void* state, uint16_t* codes, uint32_t n) {
    if (static_cast<State*>(state)->timed.load(std::memory_order_relaxed)) n = std::min(n, TIMED_TAKE);
    draw(state, n, [codes](uint32_t i, uint32_t uv) { codes[i] = host::adc_code_within(uv); });
    return n;
}

// The noise is counter-based: giving back n samples steps it back n draws,
// unless a new seed was set since they were taken.
void give_back(void* state, uint32_t n) {
    State& s = *static_cast<State*>(state);
    const uint64_t x = s.jitterState.load(std::memory_order_relaxed);
    if (x == s.takenUntil.load(std::memory_order_relaxed))
        s.jitterState.store(x - n * DRAW, std::memory_order_relaxed);
}

}  // namespace

uint32_t detector_uv() {
    uint32_t uv;
    take(&state(), &uv, 1);
    return uv;
}

}  // namespace host::rf

namespace host::rf {

cli::Options options(Settings& s) {
    return {
        {"--rf-scene", true, [&s](const std::string& v) { return cli::file_name("--rf-scene", v, s.scene); },
         "  --rf-scene FILE        load the RF scene the detector sees from FILE\n"
         "                         (default: the built-in scene)\n"},
        {"--rf-seed", true,
         [&s](const std::string& v) {
             return cli::whole_value("--rf-seed", v, uint32_t(0), UINT32_MAX, s.seed,
                                     "a whole number from 0 to 4294967295");
         },
         "  --rf-seed N            seed of the detector noise (default 1)\n"},
        {"--rf-world", true, [&s](const std::string& v) { return cli::file_name("--rf-world", v, s.world); },
         "  --rf-world FILE        also hear the emitters of the RF world in FILE from\n"
         "                         the node's latitude and longitude (without\n"
         "                         --rf-scene, the world alone)\n"},
    };
}

bool install(const Settings& s, std::string* error) {
    Scene sc;
    std::string why;
    if (!compose(s, &sc, &why)) {
        if (error) *error = why;
        return false;
    }
    const Board_Settings* board = Board_getSettings();
    set_place(std::strtod(board->latitude, nullptr), std::strtod(board->longitude, nullptr));
    use_scene(std::move(sc));
    set_seed(s.seed);
    reset_synthesizer();
    host::spi_attach(SPI1_CLK_PIN, on_frame);
    host::adc_attach(ADC1_PIN, {take, give_back, &state(), take_codes});
    return true;
}

}  // namespace host::rf
