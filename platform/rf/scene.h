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
    bool world = false;  // a world's: the same for every node, whatever its seed
};

enum FeatureKind { CARRIER, HUMP, PLATEAU };

struct Feature {
    FeatureKind kind;
    double a, b;  // carrier: centre; hump: centre, width; plateau: from, to
    double mv;
    int course = -1;  // index into Scene::courses, -1: it never changes
};

// A signal sent from a place: its level at the node follows from the
// distance.
struct Emitter {
    size_t feature;  // index into Scene::features
    double eirpDbm, latitude, longitude;
    double pathloss;  // the exponent of its file
};

struct Scene {
    double floorMv = 0;
    double grassMv = 0;
    int floorCourse = -1;
    double jitterMv = 0;
    std::vector<Feature> features;
    std::vector<Course> courses;
    std::vector<Emitter> emitters;
    double pathloss = 2;  // the file's, for its emitters
    bool timed() const { return !courses.empty(); }
};

// Reads a scene text. False with `error` naming the line and why
// ("line 3: 'hump' needs 3 numbers"); `out` is then untouched.
bool parse_scene(const std::string& text, Scene* out, std::string* error);

// The world's signals join `scene`, their schedules the same for every node;
// with `floor`, the world's floor and jitter replace the scene's.
void join(Scene* scene, const Scene& world, bool floor);

// Great-circle distance in metres on a sphere of 6371 km.
double distance_m(double lat1, double lon1, double lat2, double lon2);
// Loss in dB of the path to a node `metres` away (at least 1 m) at `hz`,
// with the path-loss exponent `n` (2: free space).
double path_loss_db(double hz, double metres, double n);
// The detector's millivolts for a level in dBm, as the document shows them.
double dbm_mv(double dbm);
// Sets every emitter's level at a node standing at `latitude`, `longitude`.
void place(Scene* scene, double latitude, double longitude);

// The scene's level in millivolts at `mhz`, `seconds` of kernel time after
// the start, without the detector's jitter.
double level_at(const Scene& scene, uint32_t seed, double mhz, double seconds);

}  // namespace host::rf
