// Shared by the fuzz targets that read text outside the firmware: a broken
// rule stops the run with the rule's name.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace fuzz_tool {

inline void check(bool holds, const char* rule) {
    if (holds) return;
    std::fprintf(stderr, "broken: %s\n", rule);
    std::abort();
}

}  // namespace fuzz_tool
