// What each node of a fleet is: its identity, place, scene and seed, and the
// texts sweepfleet writes for it (its settings file, its line, fleet.json).
#pragma once

#include <string>
#include <vector>

namespace sweepfleet {

// Node numbers run from 1; their MACs from 02:00:00:00:00:01 (a locally
// administered range) up to this many.
inline constexpr long kMaxNodes = 0xffffff;

struct Node {
    long number = 0;
    std::string mac;       // 02:00:00:00:00:01
    std::string mac_text;  // 020000000001
    std::string latitude, longitude;
    std::string scene;     // absolute path, empty for the build's scene
    std::string world;     // absolute path of the RF world every node hears, empty for none
    unsigned long seed = 0;
    std::string settings, console;  // the files in the fleet's directory
    // What the running node is; pid 0 when none runs.
    long pid = 0;
    std::string panel;  // the panel's address, empty when none
};

// `scenes` are absolute paths, assigned in turn; `world`, an absolute path
// or empty, is every node's; `dir` holds the files.
std::vector<Node> plan(long count, const std::vector<std::string>& scenes, const std::string& world,
                       const std::string& dir);

// The node's settings file.
std::string settings_text(const Node& n);

// "020000000001 at 60.391263,5.322054 scene built-in pid 4242 panel -", no line end.
std::string node_line(const Node& n);

// The fleet as JSON: the broker and every node's line as members.
std::string fleet_json(const std::string& broker, const std::vector<Node>& nodes);

}  // namespace sweepfleet
