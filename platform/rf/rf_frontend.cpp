// The virtual RF front end: a fractional-N synthesizer that decodes the
// frames it is sent, and a power detector whose voltage follows an RF scene
// at the frequency the receiver listens to.
#include "rf/rf_frontend.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <numbers>
#include <sstream>

#include "host/devices.h"

namespace host::rf {
namespace {

constexpr int SPI1_CLK_PIN = 5;
constexpr int ADC1_PIN = 60;
constexpr double REF_MHZ = 25.0;
constexpr double FULL_SCALE_MV = 1467.0;
// Half-width of the receiver's response to a narrow carrier.
constexpr double CARRIER_HALF_WIDTH_MHZ = 1.0;

enum FeatureKind { CARRIER, HUMP, PLATEAU };

struct Feature {
    FeatureKind kind;
    double a, b;  // carrier: centre; hump: centre, width; plateau: from, to
    double mv;
};

struct Scene {
    double floorMv = 0;
    double grassMv = 0;
    double jitterMv = 0;
    std::vector<Feature> features;
};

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
    uint64_t jitterState = 1;
    // The scene's level where the receiver listens, kept until it retunes.
    double listenMv = 0;
};

// Never destroyed: the main thread may still sweep while the process exits.
State& state() {
    static State& s = *new State;
    return s;
}

uint64_t splitmix(uint64_t* x) {
    uint64_t z = (*x += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Roughly normal, mean 0 and deviation 1: three uniforms in [-1, 1).
double normal(uint64_t* x) {
    double sum = 0;
    for (int i = 0; i < 3; i++) sum += (double)(splitmix(x) >> 11) / 4503599627370496.0 - 1.0;
    return sum;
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

double level_at(const Scene& sc, uint32_t seed, double mhz) {
    uint64_t x = (uint64_t)seed << 32 ^ (uint64_t)llround(mhz * 1000.0);
    const double floorMv = std::max(0.0, sc.floorMv + sc.grassMv * normal(&x));
    double power = floorMv * floorMv;
    for (const Feature& f : sc.features) {
        double mv = 0;
        switch (f.kind) {
        case CARRIER:
            mv = f.mv * std::max(0.0, 1.0 - std::fabs(mhz - f.a) / CARRIER_HALF_WIDTH_MHZ);
            break;
        case HUMP:
            if (std::fabs(mhz - f.a) < f.b / 2) mv = f.mv * 0.5 * (1 + std::cos(2 * std::numbers::pi * (mhz - f.a) / f.b));
            break;
        case PLATEAU:
            if (mhz >= f.a && mhz <= f.b) mv = f.mv;
            break;
        }
        power += mv * mv;
    }
    return std::sqrt(power);
}

// Level where the receiver listens now; only the floor without an output.
void relisten(State& s) {
    s.listenMv = s.output > 0 ? level_at(s.scene, s.seed, s.output + IF_MHZ) : s.scene.floorMv;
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

bool parse_line(const std::string& line, Scene* sc, std::string* why) {
    std::istringstream in(line.substr(0, line.find('#')));
    std::string word;
    if (!(in >> word)) return true;
    std::vector<double> v;
    std::string tok;
    while (in >> tok) {
        char* end = nullptr;
        const double d = std::strtod(tok.c_str(), &end);
        if (*end != '\0' || !std::isfinite(d) || d < 0) {
            *why = "not a number of 0 or more: '" + tok + "'";
            return false;
        }
        v.push_back(d);
    }
    auto want = [&](size_t lo, size_t hi) {
        if (v.size() >= lo && v.size() <= hi) return true;
        *why = "'" + word + "' needs " + std::to_string(lo) + (lo == hi ? "" : " or " + std::to_string(hi)) +
               (hi == 1 ? " number" : " numbers");
        return false;
    };
    if (word == "floor") {
        if (!want(1, 2)) return false;
        sc->floorMv = v[0];
        sc->grassMv = v.size() > 1 ? v[1] : 0;
    } else if (word == "jitter") {
        if (!want(1, 1)) return false;
        sc->jitterMv = v[0];
    } else if (word == "carrier") {
        if (!want(2, 2)) return false;
        sc->features.push_back({CARRIER, v[0], 0, v[1]});
    } else if (word == "hump") {
        if (!want(3, 3)) return false;
        sc->features.push_back({HUMP, v[0], v[1], v[2]});
    } else if (word == "plateau") {
        if (!want(3, 3)) return false;
        if (v[0] > v[1]) {
            *why = "plateau ends below its start";
            return false;
        }
        sc->features.push_back({PLATEAU, v[0], v[1], v[2]});
    } else {
        *why = "unknown keyword '" + word + "'";
        return false;
    }
    return true;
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

bool set_scene(const std::string& text, std::string* error) {
    Scene sc;
    std::istringstream in(text);
    std::string line, why;
    for (int n = 1; std::getline(in, line); n++) {
        if (!parse_line(line, &sc, &why)) {
            if (error) *error = "line " + std::to_string(n) + ": " + why;
            return false;
        }
    }
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.scene = std::move(sc);
    relisten(s);
    return true;
}

bool load_scene_file(const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error) *error = "cannot read " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return set_scene(text.str(), error);
}

const char* default_scene() { return kDefaultScene; }

void set_seed(uint32_t seed) {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    s.seed = seed;
    s.jitterState = seed;
    relisten(s);
}

double scene_mv(double mhz) {
    std::lock_guard<std::mutex> g(state().lock);
    return level_at(state().scene, state().seed, mhz);
}

uint32_t detector_uv() {
    State& s = state();
    std::lock_guard<std::mutex> g(s.lock);
    const double mv = s.listenMv + s.scene.jitterMv * normal(&s.jitterState);
    return (uint32_t)llround(std::clamp(mv, 0.0, FULL_SCALE_MV) * 1000.0);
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
    };
}

bool install(const Settings& s, std::string* error) {
    std::string why;
    if (s.scene.empty()) {
        set_scene(default_scene(), nullptr);
    } else if (!load_scene_file(s.scene, &why)) {
        if (error) *error = "--rf-scene " + s.scene + ": " + why;
        return false;
    }
    set_seed(s.seed);
    reset_synthesizer();
    host::spi_attach(SPI1_CLK_PIN, on_frame);
    host::adc_attach(ADC1_PIN, detector_uv);
    return true;
}

}  // namespace host::rf
