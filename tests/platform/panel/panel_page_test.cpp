// The panel as a person meets it: Debian's chromium, headless, on the page
// of a real node that talks to a real broker.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "browser.h"
#include "panel_story.h"
#include "tests/support/poll.h"
#include "tests/support/node_texts.h"

namespace {

using panel_story::Level;
using panel_story::PanelStory;
using suite::ANNOUNCE_TOPIC;
using suite::WAIT;

// The page's console holds `line` as a whole line, as a terminal shows it.
std::string has_line(const std::string& line) {
    return "skarvelPanel.consoleText().split('\\n').includes(" + json_string(line) + ")";
}

// The page's LED log entries past `from`, as the trace has them.
std::vector<Level> levels_of(const Browser::Value& log) {
    std::vector<Level> out;
    for (const Browser::Value& e : log.items)
        out.push_back({long(e.items[0].number), int(e.items[1].number), int(e.items[3].number)});
    return out;
}

size_t count_index(const std::vector<Level>& levels, int index) {
    size_t n = 0;
    for (const Level& l : levels) n += l.index == index;
    return n;
}

// Changes of level at `index`: the firmware also writes a level the LED has.
size_t count_changes(const std::vector<Level>& levels, int index) {
    size_t n = 0;
    int level = 0;
    for (const Level& l : levels) {
        if (l.index != index) continue;
        n += l.level != level;
        level = l.level;
    }
    return n;
}

class PanelPage : public PanelStory {
protected:
    Browser browser;

    void TearDown() override {
        PanelStory::TearDown();
        auto errors = browser.page_errors();
        ASSERT_TRUE(errors) << browser.error();
        EXPECT_EQ(*errors, std::vector<std::string>{}) << "the page threw";
    }
    void open_page() {
        ASSERT_TRUE(browser.open(url)) << browser.error();
        ASSERT_TRUE(browser.wait("document.getElementById('link').textContent === 'live'")) << browser.error();
    }
    ::testing::AssertionResult page(const std::string& expression) {
        if (browser.wait(expression, WAIT)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the page never had " << expression << ": " << browser.error();
    }
    double number(const std::string& expression) {
        auto v = browser.eval(expression);
        return v ? v->number : NAN;
    }
};

// Start-up lines, LEDs as the firmware drives them, and both buttons.
TEST_F(PanelPage, ShowsTheBoardFollowingTheFirmwareAndPressesItsButtons) {
    start_panel();
    open_page();
    EXPECT_TRUE(page(has_line("Checksum echo: 714 392 707 1679 239 481 225 570 Total: 5007")));
    EXPECT_TRUE(page(has_line("         MAC address: 98:84:e3:f6:64:3f")));  // a tab, then a blank
    ASSERT_TRUE(serving());
    EXPECT_TRUE(page("document.getElementById('ap').textContent === 'joined'"));
    EXPECT_TRUE(page("document.getElementById('broker').textContent === 'connected'"));

    // Two timed announces: each toggles D6. The page saw every level the
    // trace recorded, in order, at the same kernel times.
    ASSERT_TRUE(backEnd.next(ANNOUNCE_TOPIC, WAIT));
    ASSERT_TRUE(backEnd.next(ANNOUNCE_TOPIC, WAIT));
    std::vector<Level> traced = traced_levels();
    std::string n = std::to_string(traced.size());
    auto log = browser.wait("skarvelPanel.ledLog.length >= " + n + " && skarvelPanel.ledLog.slice(0, " + n + ")");
    ASSERT_TRUE(log) << browser.error();
    EXPECT_EQ(levels_of(*log), traced);
    EXPECT_GE(count_index(traced, 2), 10u) << "D7 blinks while the node joins";
    EXPECT_GE(count_changes(traced, 3), 2u) << "D6 at each timed announce";
    EXPECT_TRUE(page("['D5', 'D6', 'D7'].every((n) => document.getElementById('led-' + n).classList.contains('on')"
                     " === !!skarvelPanel.state.leds[n])"));

    // SW2 goes through the interrupt path like the signal, and brings an
    // ANNOUNCE beyond the timed ones (each of those toggles D6 first); the
    // page's table shows the new one.
    double shown = number("skarvelPanel.announces");
    ASSERT_TRUE(browser.click("#sw2")) << browser.error();
    ASSERT_TRUE(e2e::poll_until([&] { return traced_presses(0) == 1; }, WAIT));
    size_t received = 2;
    EXPECT_TRUE(e2e::poll_until(
        [&] {
            received += backEnd.next(ANNOUNCE_TOPIC, 0.05).has_value();
            return received > count_changes(traced_levels(), 3);
        },
        WAIT));
    EXPECT_TRUE(page("skarvelPanel.announces > " + std::to_string(int(shown))));
    EXPECT_TRUE(page("[...document.querySelectorAll('#announce td')].map((td) => td.textContent).join('|')"
                     ".includes('mac_address|" + node_texts::MAC + "')"));

    // SW3 restarts the cycle.
    ASSERT_TRUE(browser.click("#sw3")) << browser.error();
    EXPECT_TRUE(page(has_line("reopen MQTT # 1  ")));
    EXPECT_TRUE(page("document.getElementById('reopen').textContent === '1'"));
    EXPECT_EQ(traced_presses(1), 1u);
}

// The operator's prompt answered from the page's input line.
TEST_F(PanelPage, AnswersTheOperatorPromptFromTheInputLine) {
    start_panel({"--no-ap", "--ap", "Cafe"});
    open_page();
    ASSERT_TRUE(page(has_line("Please enter the AP(open) SSID name # ")));
    ASSERT_TRUE(browser.type("#console-input", "Cafe")) << browser.error();
    ASSERT_TRUE(shows("Cafe\r\n\rTrying to connect to AP: Cafe ...\n\r"));
    EXPECT_TRUE(page(has_line("Please enter the AP(open) SSID name # Cafe")));
    EXPECT_TRUE(page(has_line("Device has connected to Cafe")));
    EXPECT_TRUE(page("document.getElementById('ap').textContent === 'joined'"));
    EXPECT_TRUE(page("document.getElementById('broker').textContent === 'connected'"));
}

// A scan's readings on the plot, where skarvelctl puts them, without the
// readings of minus infinity; the heap gauge moves with the job and comes
// back. Screenshots of the panel go to the build folder.
TEST_F(PanelPage, PlotsTheScanAndTheHeapItTook) {
    // Nothing between the bands: the detector reads zero there.
    const std::string scene = dir / "islands.scene";
    std::ofstream(scene) << "floor 0\nplateau 174 240 14\ncarrier 434 180\nplateau 791 821 40\n"
                            "hump 942.5 35 60\ncarrier 1090 90\n";
    start_panel({"--rf-scene", scene});
    open_page();
    ASSERT_TRUE(serving());
    ASSERT_TRUE(page("skarvelPanel.heapLog.length > 0"));
    // Idle: the heap holds the threads' stacks. A sample is the peak of its
    // window, which may hold a line's print buffer too, so after the job the
    // gauge comes back to the lowest idle sample or below it.
    double idle = number("Math.min(...skarvelPanel.heapLog.map(([, v]) => v))");
    double samples = number("skarvelPanel.heapLog.length");

    e2e::ProgramResult r = ctl({"scan", "--fmin", "157000000", "--fmax", "1100000000", "--nsamples", "4096", "--out",
                        dir / "scan.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(page("skarvelPanel.plot && skarvelPanel.plot.count === 1024"));

    std::vector<suite::Row> rows = suite::csv_rows(e2e::read_file(dir / "scan.csv"));
    ASSERT_EQ(rows.size(), 1024u);
    std::vector<suite::Row> finite;
    for (const suite::Row& row : rows)
        if (std::isfinite(row.dbm)) finite.push_back(row);
    ASSERT_GT(finite.size(), 0u);
    ASSERT_LT(finite.size(), rows.size()) << "the scene leaves readings of -inf";
    auto plot = browser.eval("[skarvelPanel.plot.hz, skarvelPanel.plot.dbm, skarvelPanel.plot.left]");
    ASSERT_TRUE(plot) << browser.error();
    ASSERT_EQ(plot->items[0].items.size(), finite.size());
    for (size_t i = 0; i < finite.size(); i++) {
        EXPECT_EQ(long(plot->items[0].items[i].number), finite[i].hz) << i;
        EXPECT_EQ(plot->items[1].items[i].number, finite[i].dbm) << i;
    }
    EXPECT_EQ(size_t(plot->items[2].number), rows.size() - finite.size());
    // The last reading at fmin + 1023 steps of 920898 Hz; the synthesizer left
    // at the last band's tune, 110 MHz below where the receiver listens.
    EXPECT_TRUE(page("document.getElementById('plot-caption').textContent === '1024 readings, 157.000 to 1099.079 MHz, " +
                     std::to_string(rows.size() - finite.size()) + " of -inf left out, 0000-00-00T00-00-00'"));
    EXPECT_TRUE(page("document.getElementById('synth-text').textContent === '989.000 MHz, listening at 1099.000 MHz'"));

    // The document's console dump alone needs a 16 KB buffer.
    std::string since = std::to_string(int(samples) - 1);
    EXPECT_TRUE(page("skarvelPanel.heapLog.slice(" + since + ").some(([, v]) => v > " + std::to_string(idle + 8192) +
                     ")"))
        << browser.eval("JSON.stringify(skarvelPanel.heapLog)")->text;
    EXPECT_TRUE(page("skarvelPanel.heapLog.at(-1)[1] <= " + std::to_string(int(idle))));

    ASSERT_TRUE(browser.screenshot(panel_story::build_file("panel-1280x800.png"))) << browser.error();
    // A narrow window: one column, nothing wider than the window.
    ASSERT_TRUE(browser.viewport(420, 900));
    EXPECT_TRUE(page("document.documentElement.scrollWidth <= window.innerWidth"));
    EXPECT_TRUE(page("document.getElementById('console-card').getBoundingClientRect().left === "
                     "document.getElementById('board-card').getBoundingClientRect().left"));
    ASSERT_TRUE(browser.screenshot(panel_story::build_file("panel-420x900.png"))) << browser.error();
    EXPECT_EQ(e2e::read_file(panel_story::build_file("panel-1280x800.png")).substr(0, 8), "\x89PNG\r\n\x1a\n");
}

}  // namespace
