/*
 * Starts the node with its panel and takes the address from its standard error, then answers
 * questions about the run from the trace file and console text. start_panel must succeed before
 * port() is called, since that parses `url`. The trace readers reread the whole file at each call,
 * so a test can poll them while the node runs.
 */
#include "panel_story.h"

#include <sstream>

namespace panel_story {

void PanelStory::start_panel(const std::vector<std::string>& more) {
    std::vector<std::string> args{"--panel", "0", "--trace", tracePath};
    args.insert(args.end(), more.begin(), more.end());
    start(args);
    const std::string lead = "panel: http://127.0.0.1:";
    // The slash and newline end the address, so the port is complete before it is parsed.
    ASSERT_TRUE(node->errors().wait_for("/\n", suite::WAIT)) << node->errors().text();
    std::string line = node->errors().text();
    ASSERT_EQ(line.rfind(lead, 0), 0u) << line;
    url = line.substr(std::string("panel: ").size(), line.size() - std::string("panel: ").size() - 1);
}

void PanelStory::TearDown() {
    if (node) {
        EXPECT_EQ(node->errors().text(), "panel: " + url + "\n");
    }
}

uint16_t PanelStory::port() const {
    // stoi stops at the closing slash: "8080/" gives 8080.
    return uint16_t(std::stoi(url.substr(std::string("http://127.0.0.1:").size())));
}

std::vector<Level> PanelStory::traced_levels() const {
    std::vector<Level> out;
    std::istringstream lines(e2e::read_file(tracePath));
    for (std::string line; std::getline(lines, line);) {
        Level l;
        // Lines of other events fill fewer than three fields and are skipped.
        if (std::sscanf(line.c_str(), "{\"t\":%ld,\"ev\":\"gpio\",\"index\":%d,\"level\":%d}", &l.t, &l.index,
                        &l.level) == 3)
            out.push_back(l);
    }
    return out;
}

size_t PanelStory::traced_presses(int index) const {
    // The closing brace keeps index 1 from matching 10.
    std::string needle = "\"ev\":\"button\",\"index\":" + std::to_string(index) + "}";
    std::string trace = e2e::read_file(tracePath);
    size_t n = 0;
    for (size_t at = trace.find(needle); at != std::string::npos; at = trace.find(needle, at + 1)) n++;
    return n;
}

std::vector<std::string> job_sections(const std::string& console) {
    std::vector<std::string> sections;
    const std::string from = "Definitions done\n\r", to = "About to send payload to queue...\n\r";
    // A job without its end mark yet yields everything up to the console's end.
    for (size_t at = console.find(from); at != std::string::npos; at = console.find(from, at + 1))
        sections.push_back(console.substr(at, console.find(to, at) - at));
    return sections;
}

std::string build_file(const std::string& name) { return std::string(PANEL_BUILD_DIR) + "/" + name; }

}  // namespace panel_story
