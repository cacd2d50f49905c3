// A scenario: the node's options and the steps run against it, read from
// YAML. Every fault in a file is reported with its line and column.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sweeprun {

enum class Kind { WAIT_CONSOLE, PRESS, TYPE, EXPECT_PUBLISH, EXPECT_LED, EXPECT_HEAP, PUBLISH, LINK, DELAY };

// A JSON payload's members that must match: scalars as text, maps nested.
struct Members {
    std::map<std::string, std::string> scalars;
    std::map<std::string, Members> maps;
};

struct Step {
    Kind kind;
    int line = 0;              // 1-based, where the step starts
    uint64_t timeoutMs = 10000;  // kernel time
    std::string text;          // wait-console / type bytes; button; publish payload; text substring
    std::string topic;         // expect-publish, publish
    Members json;              // expect-publish
    bool hasJson = false, hasText = false;
    std::map<std::string, bool> leds;  // expect-led: D5/D6/D7 -> on
    uint64_t below = 0;        // expect-heap
    int qos = 0;               // publish
    std::string target, action;  // link: broker cut|heal, ap off|on
    uint64_t delayMs = 0;
};

struct Scenario {
    std::string file, name;
    std::vector<std::string> nodeArgs;
    std::vector<Step> steps;
};

// Reads `path`; false with `error` as "FILE:LINE:COLUMN: why".
bool load(const std::string& path, Scenario* out, std::string* error);
// The same from a text, `path` naming it in errors.
bool parse(const std::string& text, const std::string& path, Scenario* out, std::string* error);

const char* kind_name(Kind k);
// The step as one short line, e.g. `wait-console "ready\n"`.
std::string describe(const Step& s);
// Bytes as a double-quoted YAML string would give them back.
std::string quote(const std::string& bytes);

}  // namespace sweeprun
