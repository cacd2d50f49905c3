// Runs a fleet's nodes and keeps them running until SIGINT or SIGTERM.
#pragma once

#include <string>
#include <vector>

#include "plan.h"

namespace sweepfleet {

struct Options {
    long count = 0;
    std::string broker;        // HOST:PORT; empty: a loopback broker of the fleet's own
    std::string time_scale;    // passed on as given; empty for none
    std::vector<std::string> scenes;  // absolute paths
    std::string world;         // absolute path, empty for none
    bool panels = false;
    double revive = 0;         // seconds; 0: no SW3 presses
    std::string dir = "fleet";
    std::string node;          // the sweepnode program
    std::string broker_script; // scripts/broker.sh
};

inline constexpr int kExitStopped = 0, kExitFailed = 1, kExitBadArguments = 2;

// Writes the settings, starts the broker and the nodes, then serves them;
// the exit status.
int run(const Options& o);

}  // namespace sweepfleet
