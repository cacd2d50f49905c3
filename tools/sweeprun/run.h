// Runs one scenario against a rig of its own and tells how it went.
#pragma once

#include <functional>
#include <string>

#include "rig.h"
#include "scenario.h"

namespace sweeprun {

struct Result {
    bool passed = false;
    std::string failure;  // one line: the step and what was expected
    std::string report;   // every line printed, the failure's details included
    double seconds = 0;   // real time
};

// `out` gets each line as it is made (with its line end).
Result run(const Scenario& s, const Places& places, const std::function<void(const std::string&)>& out);

}  // namespace sweeprun
