// The JUnit XML report of a run: one test case per scenario.
#pragma once

#include <string>
#include <vector>

#include "run.h"
#include "scenario.h"

namespace sweeprun {

std::string junit(const std::vector<Scenario>& scenarios, const std::vector<Result>& results);
// Text made safe for XML's content and attributes; bytes XML cannot hold show as \xNN.
std::string xml_escape(const std::string& text);

}  // namespace sweeprun
