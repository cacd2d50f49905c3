// The panel's buffers in this process: what a page that falls behind gets,
// and what it is told it missed.
#include "panel/hub.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/kernel_host.h"
#include "host/kernel_api.h"
#include "tests/support/poll.h"

namespace {

using namespace std::chrono_literals;
using panel::CONSOLE_KEPT;
using panel::EVENTS_KEPT;

// A page that has taken everything so far.
struct Page {
    panel::Reader r;
    Page() {
        // The hub's buffers are shared by the whole process, and a joining reader is handed
        // documents kept from before, so the constructor drains until a zero wait finds nothing.
        // Each test then sees only what it writes itself.
        panel::hub_join(&r);
        panel::Update u;
        while (panel::hub_wait(&r, &u, 0ms)) u = {};
    }
    ~Page() { panel::hub_leave(&r); }
    // Waits 0 ms, so what a test has just put in must be readable as soon as the hub call returns.
    panel::Update next() {
        panel::Update u;
        EXPECT_TRUE(panel::hub_wait(&r, &u, 0ms));
        return u;
    }
};

std::string pattern(size_t n) {
    std::string s(n, '\0');
    // 7 shares no factor with 26, so each run of 26 holds every letter once, and i / 26 shifts the
    // next run by one: byte 0 is 'a', byte 1 'h', byte 26 'b'. The text repeats only after 676
    // bytes, so one cut 1000 bytes in does not match its own start.
    for (size_t i = 0; i < n; i++) s[i] = char('a' + (i * 7 + i / 26) % 26);
    return s;
}

TEST(PanelHub, PageBehindTheConsoleGetsItsEndAndTheCountMissed) {
    Page page;
    const uint64_t before = page.r.consoleMissed;
    std::string written = pattern(CONSOLE_KEPT + 1000);
    for (size_t at = 0; at < written.size(); at += 3001)
        panel::hub_console(written.data() + at, std::min<size_t>(3001, written.size() - at));
    std::string got;
    // One wait brings at most READ_AT_MOST console bytes, so the backlog is collected over
    // several.
    for (panel::Update u; panel::hub_wait(&page.r, &u, 0ms); u = {}) {
        EXPECT_LE(u.console.size(), panel::READ_AT_MOST);
        got += u.console;
    }
    EXPECT_EQ(page.r.consoleMissed - before, 1000u);
    EXPECT_EQ(got, written.substr(1000));

    // One write longer than the ring keeps its end.
    std::string huge = pattern(CONSOLE_KEPT * 2 + 5);
    panel::hub_console(huge.data(), huge.size());
    got.clear();
    for (panel::Update u; panel::hub_wait(&page.r, &u, 0ms); u = {}) got += u.console;
    // The count runs on over the reader's life: 1000 from the first round, then 2 * CONSOLE_KEPT +
    // 5 written less the CONSOLE_KEPT that stay.
    EXPECT_EQ(page.r.consoleMissed - before, 1000u + CONSOLE_KEPT + 5);
    EXPECT_EQ(got, huge.substr(CONSOLE_KEPT + 5));
}

TEST(PanelHub, PageBehindTheEventsIsToldHowManyItMissed) {
    Page page;
    const uint64_t before = page.r.eventsMissed;
    for (size_t i = 0; i < EVENTS_KEPT + 5; i++) {
        host::BoardEvent e{host::BoardEvent::GPIO_LEVEL, 2, uint8_t(i & 1)};
        // The index serves as the time, so the first and last events left tell which were dropped:
        // 0 to 4 are gone, 5 to EVENTS_KEPT + 4 remain.
        e.us = i;
        panel::hub_board(e);
    }
    host::BoardEvent frame{host::BoardEvent::SPI_FRAME};
    // Were it kept, it would push out one more event, and the count missed would be 6.
    panel::hub_board(frame);  // the synthesizer's frames are not the page's
    panel::Update u = page.next();
    ASSERT_EQ(u.events.size(), EVENTS_KEPT);
    EXPECT_EQ(page.r.eventsMissed - before, 5u);
    EXPECT_EQ(u.events.front().us, 5u);
    EXPECT_EQ(u.events.back().us, EVENTS_KEPT + 4);
}

TEST(PanelHub, KeepsTheLastDocumentOfEachTopic) {
    Page page;
    auto publish = [](const std::string& topic, const std::string& doc) {
        panel::hub_published(topic.data(), topic.size(), doc.data(), doc.size());
    };
    publish("a", "1");
    publish("b", "2");
    publish("a", "3");
    panel::Update u = page.next();
    ASSERT_EQ(u.documents.size(), 2u);
    // The second document for "a" replaces the first in its place, so "a" still comes before "b".
    EXPECT_EQ(u.documents[0].topic + u.documents[0].payload + u.documents[1].topic + u.documents[1].payload, "a3b2");
    // A later page starts with them; a topic beyond the kept number is not kept.
    for (int i = 0; i < int(panel::TOPICS_KEPT); i++) publish("t" + std::to_string(i), "x");
    // A bare reader, since Page would drain the documents on joining. "a" and "b" hold two places,
    // so the last two of the new topics find none.
    panel::Reader fresh;
    panel::hub_join(&fresh);
    panel::Update all;
    ASSERT_TRUE(panel::hub_wait(&fresh, &all, 0ms));
    EXPECT_EQ(all.documents.size(), panel::TOPICS_KEPT);
    EXPECT_EQ(all.documents[0].payload, "3");
    panel::hub_leave(&fresh);
}

// The count follows the console a moment behind it.
TEST(PanelHub, ReopenCountFromTheConsoleLineHoweverItIsSplit) {
    panel::hub_start();
    auto counted = [](int n) { return e2e::poll_until([n] { return panel::hub_reopen_count() == n; }, 30); };
    // The number itself is split, so a count taken at the end of a piece would read 1 instead of
    // 12.
    for (const char* part : {"\n\rreo", "pen MQTT # 1", "2  \r", "\n"}) panel::hub_console(part, std::strlen(part));
    EXPECT_TRUE(counted(12));
    const char noise[] = "not a reopen MQTT # 99 line\r\nreopen MQTT # 13  \r\n";
    panel::hub_console(noise, sizeof(noise) - 1);
    EXPECT_TRUE(counted(13));
}

// A block held for a moment between two looks is seen by every page.
TEST(PanelHub, EveryPageSeesTheHeapPeakOfTheWindow) {
    Page a, b;
    // The first look opens each reader's window; later ones return the peak since that reader's
    // previous look.
    panel::hub_heap_peak(&a.r);
    panel::hub_heap_peak(&b.r);
    size_t before = kernel::heap_used();
    void* block = kernel_malloc(5000);
    kernel_free(block);
    EXPECT_GE(panel::hub_heap_peak(&a.r), before + 5000);
    // The look by a must not have closed the window of b.
    EXPECT_GE(panel::hub_heap_peak(&b.r), before + 5000);
    EXPECT_EQ(panel::hub_heap_peak(&a.r), before);
}

TEST(PanelHub, WaitEndsEmptyWhenNothingCame) {
    Page page;
    panel::Update u;
    EXPECT_FALSE(panel::hub_wait(&page.r, &u, 20ms));
    EXPECT_TRUE(u.console.empty() && u.events.empty() && u.documents.empty());
}

}  // namespace

// A page resumes from the id it last saw; anything else leaves it where it was.
TEST(PanelHub, ResumesFromTheEventIdItWrites) {
    struct Case { const char* id; bool taken; panel::Reader at; };
    // Three different non-zero numbers, so a refused id that changed any of them would show.
    const panel::Reader was{7, 8, 9};
    const Case cases[] = {
        {"0.0.0", true, {0, 0, 0}},
        {"12.345.6789", true, {12, 345, 6789}},
        {"007.1.2", true, {7, 1, 2}},
        {"18446744073709551615.1.2", true, {UINT64_MAX, 1, 2}},
        {"18446744073709551616.1.2", false, was},
        {"1.2", false, was},
        {"1.2.3.4", false, was},
        {"1.2.3 ", false, was},
        {"1..3", false, was},
        {"+1.2.3", false, was},
        {"-1.2.3", false, was},
        {" 1.2.3", false, was},
        {"", false, was},
    };
    for (const Case& c : cases) {
        panel::Reader r = was;
        EXPECT_EQ(panel::hub_resume_from(c.id, &r), c.taken) << c.id;
        EXPECT_EQ(panel::hub_resume_id(r), panel::hub_resume_id(c.at)) << c.id;
    }
    // The loop has hub_resume_id on both sides, so only this line pins the written form.
    EXPECT_EQ(panel::hub_resume_id(was), "7.8.9");
}
