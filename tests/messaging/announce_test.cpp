// The ANNOUNCE document, the LED and announce timers and the push buttons.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/messaging.h"
#include "tests/support/e2e.h"
#include "tests/support/json_reader.h"
#include "board/CC3220SF_LAUNCHXL.h"
#include "drivers/GPIO.h"
#include "messaging/announce.h"
#include "settings.h"
#include "tests/support/node_texts.h"

namespace {

using msg_test::take_all;
using skarvelctl::json::Value;
using Kind = Value::Kind;

// A failed post prints this line first and then the queue's own line, so the tests compare it
// joined with QUEUE_FULL or QUEUE_FULL_THROW_FIRST, byte for byte and in that order.
const char CLOGGED[] = "Clogged queue! :(\n\r";

TEST(AnnounceDocument, MembersInOrderWithTheirTypes) {
    BuildAnnounceDocument(Board_getSettings());
    const std::string text = publish_data;
    const Value doc = e2e::parse_json(text);
    ASSERT_EQ(Kind::object, doc.kind);
    EXPECT_EQ((std::vector<std::string>{"message", "payload"}), doc.keys);
    EXPECT_EQ("ANNOUNCE", doc.member("message")->text);
    const Value& p = *doc.member("payload");
    EXPECT_EQ((std::vector<std::string>{"manet", "IP_addr", "short_name", "sk_hardware_version", "system_version",
                                        "altitude", "hostname", "master_controller", "hardware_version",
                                        "longitude", "group_name", "sk_hardware_attached", "disk_free",
                                        "disk_used", "mac_address", "latitude", "sk_software_version",
                                        "check_in_server"}),
              p.keys);
    struct Member {
        const char* key;
        Kind kind;
        std::string text;
    };
    const Member members[] = {
        {"IP_addr", Kind::string, "10.13.75.97"},
        {"altitude", Kind::number, "42.0"},
        {"master_controller", Kind::string, SKARVEL_BROKER_HOST},
        {"longitude", Kind::number, SKARVEL_LONGITUDE},
        {"sk_hardware_attached", Kind::number, "1"},
        {"mac_address", Kind::string, node_texts::MAC},
        {"latitude", Kind::number, SKARVEL_LATITUDE},
        {"check_in_server", Kind::string, "None"},
    };
    for (const Member& m : members) {
        SCOPED_TRACE(m.key);
        EXPECT_EQ(m.kind, p.member(m.key)->kind);
        EXPECT_EQ(m.text, p.member(m.key)->text);
    }
    ASSERT_NE(nullptr, p.member("manet", Kind::boolean));
    EXPECT_FALSE(p.member("manet")->flag);
    for (const char* degrees : {SKARVEL_LATITUDE, SKARVEL_LONGITUDE}) {
        EXPECT_EQ(15u, strlen(strchr(degrees, '.') + 1)) << "fifteen digits after the point: " << degrees;
    }
    EXPECT_EQ(std::string::npos, text.find_first_of("\n\r\t"));
    EXPECT_EQ(std::string::npos, text.find("  "));
}

// Timers and buttons post into the open work queue; nothing reads it.
class Handlers : public msg_test::QueueTest {
protected:
    void SetUp() override {
        GPIO_init();
        kernel::set_time_scale(10);
        msg_test::QueueTest::SetUp();
    }
    void TearDown() override {
        // Timers and buttons are stopped before the base class takes its part down, so that no
        // handler of this test still posts by then. This runs after every test of the fixture, so
        // both stops must also accept a timer that was never started or is already stopped.
        AnnounceTimerDeinitStop();
        LedTimerDeinitStop();
        GPIO_disableInt(CC3220SF_LAUNCHXL_GPIO_SW2);
        GPIO_disableInt(CC3220SF_LAUNCHXL_GPIO_SW3);
        kernel::set_time_scale(1);
        msg_test::QueueTest::TearDown();
    }
    static void fill() {
        for (int i = 0; i < WORK_QUEUE_DEPTH; i++) {
            // The loop index travels in topLen and marks each element's age: 0 is the oldest. With
            // it a test can tell which element an eviction removed. msgPtr is NULL, so there is no
            // block to release.
            msgQueue e = {EVT_PUBLISH_SCAN_DATA, NULL, i};
            ASSERT_EQ(0, MQTT_SendMsgToQueue(&e));
        }
    }
    static long depth() { return kernel::queue_depth(WORK_QUEUE_NAME); }
    // Kernel time until the next element arrives in the queue.
    static uint64_t next_post_ms(long depthBefore, uint64_t withinMs) {
        // The time runs from this call, not from the previous post, and depthBefore must be the
        // depth the caller expects now: an element beyond it ends the wait at once. A timeout
        // answers UINT64_MAX, which fails the callers' upper bounds.
        uint64_t start = kernel::now_ms();
        if (!e2e::eventually([&] { return depth() > depthBefore; }, withinMs)) return UINT64_MAX;
        return kernel::now_ms() - start;
    }
    static void arm(uint_least8_t index, GPIO_CallbackFxn handler) {
        GPIO_setCallback(index, handler);
        // Clearing before enabling discards a press that came in while the interrupt was off; the
        // other way round, that old press would run the handler right away.
        GPIO_clearInt(index);
        GPIO_enableInt(index);
    }
};

TEST_F(Handlers, TheAnnounceTimerPostsEvery64thTickAndExistsOnce) {
    // The tick count is a global that outlives a test; from 0, the first announce takes the full
    // 64 ticks.
    ann_usTimerInts = 0;
    int timers = kernel::timers_alive();
    AnnounceTimerConfigNStart();
    AnnounceTimerConfigNStart();
    EXPECT_EQ(timers + 1, kernel::timers_alive()) << "a second start keeps the running timer";
    // The level is read well before the 64th tick, because D6 changes only with an announce: one
    // post later it must be the opposite.
    int led = host::gpio_level(CC3220SF_LAUNCHXL_GPIO_LED_D6);
    uint64_t first = next_post_ms(0, 12000);
    EXPECT_GE(first, 9500u);
    EXPECT_LE(first, 11000u);
    EXPECT_NE(led, host::gpio_level(CC3220SF_LAUNCHXL_GPIO_LED_D6));
    // 64 ticks of 150 ms make 9600 ms. This second wait starts only when the first post has been
    // noticed, somewhat after the tick itself, so it may measure a little less; hence the lower
    // bound of 9000 instead of 9500.
    uint64_t second = next_post_ms(1, 12000);
    EXPECT_GE(second, 9000u);
    EXPECT_LE(second, 11000u);
    std::vector<msgQueue> posted = take_all();
    ASSERT_EQ(2u, posted.size());
    for (const msgQueue& e : posted) {
        EXPECT_EQ(EVT_PUBLISH_ANNOUNCE, e.event);
        EXPECT_EQ(NULL, e.msgPtr);
    }
    EXPECT_EQ("", console());
    AnnounceTimerDeinitStop();
    EXPECT_EQ(timers, kernel::timers_alive());
}

TEST_F(Handlers, AFullQueueSkipsTheAnnounceAndRestartsTheCount) {
    ann_usTimerInts = 0;
    fill();
    AnnounceTimerConfigNStart();
    std::string out;
    ASSERT_TRUE(e2e::eventually(
        [&] {
            // The two lines may arrive in separate reads, so the pieces are gathered until their
            // joint length is reached.
            out += console();
            return out.size() >= strlen(CLOGGED) + strlen(QUEUE_FULL);
        },
        12000));
    EXPECT_EQ(std::string(CLOGGED) + QUEUE_FULL, out);
    take_all();
    // The queue is empty again, so any post raises the depth above 0. Had the failed attempt left
    // the count at 64, a retry could follow within a tick or so and miss the lower bound by far.
    uint64_t next = next_post_ms(0, 12000);
    EXPECT_GE(next, 9000u) << "the next attempt comes a whole period later";
    EXPECT_LE(next, 11000u);
}

TEST_F(Handlers, TheLedBlinksWhileTheTimerRuns) {
    int timers = kernel::timers_alive();
    LedTimerConfigNStart();
    LedTimerConfigNStart();
    EXPECT_EQ(timers + 1, kernel::timers_alive());
    int changes = 0;
    int level = host::gpio_level(CC3220SF_LAUNCHXL_GPIO_LED_D7);
    // Changes are counted between polls, so a blink shorter than a poll would go unseen. The
    // result of the wait is ignored because the count is checked next.
    e2e::eventually(
        [&] {
            int now = host::gpio_level(CC3220SF_LAUNCHXL_GPIO_LED_D7);
            if (now != level) changes++;
            level = now;
            return changes >= 4;
        },
        2000);
    EXPECT_GE(changes, 4);
    LedTimerDeinitStop();
    EXPECT_EQ(timers, kernel::timers_alive());
}

// Exactly the 64th tick of the 150 ms timer announces: 9600 ms.
TEST_F(Handlers, TheAnnounceGoesAtTheSixtyFourthTickAndCountsAfresh) {
    ann_usTimerInts = 0;
    std::thread clock([] {
        // The handler is called directly, without a running timer, so the ticks are exact; the
        // interrupt context is entered on a thread of its own, and the test's thread stays out of
        // it.
        kernel::enter_interrupt_context();
        for (int tick = 1; tick <= 128; tick++) {
            const int led = host::gpio_level(CC3220SF_LAUNCHXL_GPIO_LED_D6);
            AnnTimerPeriodicIntHandler(sigval{});
            SCOPED_TRACE(tick);
            // Integer division gives the expected depth: 0 up to tick 63, 1 from 64 to 127, 2 at
            // 128. The LED may differ from its level before the tick only at 64 and 128.
            EXPECT_EQ(tick / 64, depth());
            EXPECT_EQ(tick % 64 == 0, led != host::gpio_level(CC3220SF_LAUNCHXL_GPIO_LED_D6));
        }
    });
    clock.join();
    EXPECT_EQ(2u, take_all().size());
}

TEST_F(Handlers, TheLedIsOffAfterAnOddTickAndOnAfterAnEvenOne) {
    std::thread clock([] {
        kernel::enter_interrupt_context();
        // Four ticks in a row meet both parities twice, whatever value g_usTimerInts starts from;
        // the expected level follows from the count after the handler ran.
        for (int tick = 0; tick < 4; tick++) {
            LedTimerPeriodicIntHandler(sigval{});
            EXPECT_EQ((g_usTimerInts & 1) ? 0 : 1, host::gpio_level(CC3220SF_LAUNCHXL_GPIO_LED_D7));
        }
    });
    clock.join();
}

TEST_F(Handlers, TwoQuickPressesOfSw2GiveOneAnnounce) {
    arm(CC3220SF_LAUNCHXL_GPIO_SW2, pushButtonInterruptHandler2);
    host::gpio_press(CC3220SF_LAUNCHXL_GPIO_SW2);
    ASSERT_TRUE(e2e::eventually([] { return depth() == 1; }, 10000));
    host::gpio_press(CC3220SF_LAUNCHXL_GPIO_SW2);
    // Nothing signals that a press had no effect, so the test gives a wrong second post some time
    // to show up before it looks at the depth.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(1, depth()) << "the second press falls into the disabled interval";
    // What the publisher does after the ANNOUNCE publish: the pending press goes.
    arm(CC3220SF_LAUNCHXL_GPIO_SW2, pushButtonInterruptHandler2);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(1, depth());
    std::vector<msgQueue> posted = take_all();
    ASSERT_EQ(1u, posted.size());
    EXPECT_EQ(EVT_PUBLISH_ANNOUNCE, posted[0].event);
    EXPECT_EQ("", console());
}

TEST_F(Handlers, Sw2OnAFullQueueStaysDisabled) {
    fill();
    arm(CC3220SF_LAUNCHXL_GPIO_SW2, pushButtonInterruptHandler2);
    host::gpio_press(CC3220SF_LAUNCHXL_GPIO_SW2);
    const std::string expected = std::string(CLOGGED) + QUEUE_FULL;
    const std::string out = e2e::console_until([&](const std::string& text) { return text.size() >= expected.size(); });
    ASSERT_GE(out.size(), expected.size());
    EXPECT_EQ(expected, out);
    take_all();
    // The queue has room again, so only the disabled interrupt can hold this press back. The
    // handler leaves it off even though its announce was never queued.
    host::gpio_press(CC3220SF_LAUNCHXL_GPIO_SW2);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(0, depth()) << "disabled until the next ANNOUNCE publish";
}

// SW3's handler, counting its returns: it writes its line before it evicts
// and posts, so only its return tells that the queue is final.
std::atomic<int> gSw3Returns{0};
void counted_sw3(uint_least8_t index) {
    pushButtonInterruptHandler3(index);
    gSw3Returns.fetch_add(1);
}

TEST_F(Handlers, Sw3OnAFullQueueEvictsTheOldest) {
    fill();
    gSw3Returns.store(0);
    arm(CC3220SF_LAUNCHXL_GPIO_SW3, counted_sw3);
    host::gpio_press(CC3220SF_LAUNCHXL_GPIO_SW3);
    // The handler's return is awaited, not the depth: the queue is full before and after the
    // press, so its depth cannot show that the exchange is done.
    ASSERT_TRUE(e2e::eventually([] { return gSw3Returns.load() == 1; }, 10000));
    EXPECT_EQ(std::string(CLOGGED) + QUEUE_FULL_THROW_FIRST, console());
    std::vector<msgQueue> posted = take_all();
    // Eight elements were queued with topLen 0 to 7. Number 0 makes room, 1 to 7 move up, and the
    // reset request takes the last place, so the depth is again eight.
    ASSERT_EQ(8u, posted.size());
    EXPECT_EQ(1, posted[0].topLen) << "the oldest went";
    EXPECT_EQ(EVT_RESET_REQUEST, posted[7].event);
    // No new arm() comes before this press: unlike SW2, the handler leaves its interrupt enabled.
    host::gpio_press(CC3220SF_LAUNCHXL_GPIO_SW3);
    ASSERT_TRUE(e2e::eventually([] { return depth() == 1; }, 10000)) << "SW3 stays armed";
}

}  // namespace
