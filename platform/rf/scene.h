// The RF scene the detector looks at: its text format (SCENES.md) and its
// level at a frequency and a moment of kernel time.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host::rf {

struct DailyPoint {
    double hour, factor;
};

// How a signal, or the floor, changes with time. Random choices come from
// the node's seed and the statement's own salt, so they are the same at the
// same kernel time for the same seed.
struct Course {
    double onS = 0, offS = 0;              // both 0: never switched off
    double burstSlotS = 0, burstDuty = 1;  // slot 0: no bursts
    std::vector<DailyPoint> daily;         // empty: the same all day
    double driftMhz = 0, driftPeriodS = 0;
    double hopDwellS = 0;
    std::vector<double> hops;  // channels besides the signal's own centre
    uint64_t salt = 0;
};

enum FeatureKind { CARRIER, HUMP, PLATEAU };

struct Feature {
    FeatureKind kind;
    double a, b;  // carrier: centre; hump: centre, width; plateau: from, to
    double mv;
    int course = -1;  // index into Scene::courses, -1: it never changes
};

struct Scene {
    double floorMv = 0;
    double grassMv = 0;
    int floorCourse = -1;
    double jitterMv = 0;
    std::vector<Feature> features;
    std::vector<Course> courses;
    bool timed() const { return !courses.empty(); }
};

// Reads a scene text. False with `error` naming the line and why
// ("line 3: 'hump' needs 3 numbers"); `out` is then untouched.
bool parse_scene(const std::string& text, Scene* out, std::string* error);

// The scene's level in millivolts at `mhz`, `seconds` of kernel time after
// the start, without the detector's jitter.
double level_at(const Scene& scene, uint32_t seed, double mhz, double seconds);

}  // namespace host::rf
