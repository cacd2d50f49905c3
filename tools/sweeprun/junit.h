// The JUnit XML report of a run: one test case per scenario.
#pragma once

#include <string>
#include <vector>

#include "run.h"
#include "scenario.h"

namespace sweeprun {

std::string junit(const std::vector<Scenario>& scenarios, const std::vector<Result>& results);

}  // namespace sweeprun
