// The panel's stories: a broker, a back end, the real sweepnode with its
// panel on a free port and its board trace, and what the trace recorded.
#pragma once

#include <string>
#include <vector>

#include "tests/support/suite.h"

namespace panel_story {

struct Level {
    long t;
    int index, level;
    bool operator==(const Level&) const = default;
};

class PanelStory : public suite::NodeStory {
protected:
    e2e::TempDir dir;
    std::string tracePath = dir / "trace.jsonl";
    std::string url;  // http://127.0.0.1:PORT/

    // Starts the node with --panel 0 and --trace; `url` from its one line on
    // standard error.
    void start_panel(const std::vector<std::string>& more = {});
    // The node wrote nothing on standard error but the panel's address.
    void TearDown() override;
    uint16_t port() const;
    // The GPIO level lines of the trace so far.
    std::vector<Level> traced_levels() const;
    // Presses of button `index` in the trace so far.
    size_t traced_presses(int index) const;
};

// What only the main thread prints of each scan job: from the document's
// build to its hand-over, so the sections of two runs can be compared byte
// for byte while other threads print what and when they like around them.
std::vector<std::string> job_sections(const std::string& console);

// Where the panel's tests put what they show a person (screenshots).
std::string build_file(const std::string& name);

}  // namespace panel_story
