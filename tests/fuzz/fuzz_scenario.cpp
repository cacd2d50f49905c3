// sweeprun's scenario reader over arbitrary text: a scenario or one line of
// error naming the file, nothing in either that could act on a terminal.
#include <cstdint>
#include <string>

#include "fuzz_support_tool.h"
#include "scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string text(reinterpret_cast<const char*>(bytes), size);
    sweeprun::Scenario s;
    std::string error;
    if (!sweeprun::parse(text, "s.yaml", &s, &error)) {
        fuzz_tool::check(error.rfind("s.yaml:", 0) == 0, "an error names the file");
        fuzz_tool::check(error.find_first_of("\r\n") == std::string::npos, "an error is one line");
        fuzz_tool::check(fuzz_tool::inert(error), "an error shows the file's bytes inert");
        return 0;
    }
    fuzz_tool::check(error.empty() && !s.name.empty() && !s.steps.empty(), "a scenario has a name and steps");
    for (const auto& step : s.steps) {
        fuzz_tool::check(step.line >= 1, "a step has its line");
        fuzz_tool::check(fuzz_tool::inert(sweeprun::quote(step.text)), "a step's text quotes inert");
        (void)sweeprun::describe(step);
    }
    return 0;
}
