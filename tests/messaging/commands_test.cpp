// Command dispatch: the words that make a request, the scan-job hand-over
// and who releases each received copy.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "tests/support/messaging.h"
#include "tests/support/nwp.h"
#include "messaging/clock.h"
#include "board/CC3220SF_LAUNCHXL.h"
#include "messaging/commands.h"
#include "messaging/mqtt_client.h"
#include "node/node_app.h"

namespace {

using msg_test::ALL_TOPIC;
using msg_test::OWN_TOPIC;
using msg_test::payload_offset;
using msg_test::received;
using msg_test::TOPIC_OFFSET;

// Passes hand-made copies of received messages to ParseCommand, CommandToAll and
// Mqtt_RouteMessage, and checks the console, the LEDs, the scan hand-over and the heap. Ownership
// of the copy is the main thread through the tests. ParseCommand releases a copy itself unless it
// accepts a scan; then the copy moves to globalQueueElem, scan_flag becomes 1, and the taker of
// the job must free it and clear the flag. CommandToAll leaves the copy to its caller, and
// Mqtt_RouteMessage has it released on each route tested. A heap growth of zero shows that no copy
// was left behind.
const char PARSING[] = "\n\n\rParsing Message..\n\r";
const char SCAN_JOB[] = "Scan job received!\n\r";
const char IGNORING[] = "Ignoring scan request, one is in progress..\n\r";
const char TO_ALL[] = "\n\nCommand to all received!\n\n\r";

class Commands : public msg_test::QueueTest {
protected:
    // A test may end with an accepted job still pending. Finishing it here returns its copy to the
    // heap and clears scan_flag, so the next test's first scan is not refused.
    void TearDown() override {
        finish_job();
        msg_test::QueueTest::TearDown();
    }
    // The copy is not freed here: after the call it belongs either to nobody, because ParseCommand
    // released it, or to the pending scan job.
    static void own(const std::string& payload) {
        msgQueue e = received(OWN_TOPIC, payload);
        ParseCommand(&e, TOPIC_OFFSET, payload_offset(OWN_TOPIC));
    }
    // What the main loop does once the job is over.
    static void finish_job() {
        // The acquire load pairs with the release store that raises the flag, so globalQueueElem
        // is completely written once a 1 is seen.
        if (scan_flag.load(std::memory_order_acquire) == 0) return;
        // The copy is freed before the flag is cleared. With the flag at 0 the next request may
        // overwrite globalQueueElem, and the pointer to this copy would be lost.
        kernel_free(globalQueueElem.msgPtr);
        scan_flag.store(0, std::memory_order_release);
    }
};

TEST_F(Commands, TheWordsOfARequestDecideWhatItIs) {
    struct Case {
        const char* payload;
        const char* console;
        bool scan;
    };
    const Case cases[] = {
        {"{\"cmd\": \"scan\", \"nsamples\": 4096,}", "Scan job received!\n\r", true},
        {"{\"cmd\": \"rescan\"}", "Scan job received!\n\r", true},
        {"{\"cmd\": \"x\", \"tool\": \"scanner\"}", "Scan job received!\n\r", true},
        {"{\"cmd\": \"send_config\", \"then\": \"scan\"}", "Scan job received!\n\r", true},
        {"{\"cmd\": \"SCAN\"}", "Unknown request from backend.", false},
        {"", "Unknown request from backend.", false},
        {"{\"cmd\": \"send_config\"}", "Config requested!", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        own(c.payload);
        EXPECT_EQ(std::string(PARSING) + c.console, console());
        EXPECT_EQ(c.scan ? 1 : 0, scan_flag.load());
        if (c.scan) {
            EXPECT_EQ(EVT_MSG_RECEIVED, globalQueueElem.event);
            EXPECT_EQ((int32_t)OWN_TOPIC.size(), globalQueueElem.topLen);
            EXPECT_STREQ(c.payload, (const char*)globalQueueElem.msgPtr + globalPayloadOffset);
            EXPECT_EQ(TOPIC_OFFSET, globalTopicOffset);
            EXPECT_EQ(OWN_TOPIC.size() + 13, globalPayloadOffset);
            finish_job();
        }
        EXPECT_EQ(0, heap_growth()) << "released once, by the dispatcher or the job";
        EXPECT_TRUE(msg_test::take_all().empty()) << "nothing queued, nothing published";
    }
}

TEST_F(Commands, ASecondScanWhileOneRunsIsRefused) {
    own("{\"cmd\": \"scan\", \"id\": 1,}");
    // The pointer is kept so that the test can tell whether the second request replaced the
    // running job's element.
    void* first = globalQueueElem.msgPtr;
    // Reading the console here takes away the first request's lines, so the next comparison sees
    // the second request alone.
    console();
    own("{\"cmd\": \"scan\", \"id\": 2,}");
    EXPECT_EQ(std::string(PARSING) + SCAN_JOB + IGNORING, console());
    EXPECT_EQ(first, globalQueueElem.msgPtr) << "the running job is not touched";
    EXPECT_STREQ("{\"cmd\": \"scan\", \"id\": 1,}", (const char*)first + globalPayloadOffset);
    finish_job();
    EXPECT_EQ(0, heap_growth());
    own("{\"cmd\": \"scan\", \"id\": 3,}");
    EXPECT_EQ(1, scan_flag.load()) << "accepted again once the job is over";
}

// An element without a block must not be read through its null pointer. ParseCommand reports it,
// CommandToAll prints just its opening line, and no scan is raised.
TEST_F(Commands, NoMessageAtAll) {
    msgQueue e = {EVT_MSG_RECEIVED, NULL, 0};
    ParseCommand(&e, TOPIC_OFFSET, 13);
    EXPECT_EQ(std::string(PARSING) + "pointer to NULL :(", console());
    CommandToAll(&e, TOPIC_OFFSET, 13);
    EXPECT_EQ(TO_ALL, console());
    EXPECT_EQ(0, scan_flag.load());
}

// The publisher hands jobs over while a main loop runs them: every copy is
// released exactly once, and the hand-over is race-free.
TEST_F(Commands, JobsPassToTheMainLoopOneAtATime) {
    const int jobs = 40;
    std::atomic<int> done{0};
    std::thread mainLoop([&] {
        while (done.load() < jobs) {
            if (scan_flag.load(std::memory_order_acquire) == 0) {
                std::this_thread::yield();
                continue;
            }
            const char* text = (const char*)globalQueueElem.msgPtr + globalPayloadOffset;
            // The 14 characters run from the opening brace to the quote after "scan". A copy freed
            // or overwritten too early would be likely to fail here.
            EXPECT_EQ(0, strncmp(text, "{\"cmd\": \"scan\"", 14));
            kernel_free(globalQueueElem.msgPtr);
            done.fetch_add(1);
            scan_flag.store(0, std::memory_order_release);
        }
    });
    int refused = 0;
    // The loop counts accepted jobs, not attempts. A refused request is simply sent again in the
    // next round, so exactly 40 jobs reach the main loop and its thread can end.
    for (int accepted = 0; accepted < jobs;) {
        own("{\"cmd\": \"scan\", \"nsamples\": 8,}");
        if (console().find(IGNORING) == std::string::npos) accepted++; else refused++;
        // A request that is not a scan makes the dispatcher free a copy on this thread while the
        // main loop may be freeing its own on the other.
        own("{\"cmd\": \"send_config\"}");
    }
    // The last job may still be in the other thread's hands, so the heap is compared only after
    // the join.
    mainLoop.join();
    EXPECT_EQ(0, heap_growth()) << refused << " refused";
}

// The publisher routes a copy by the first topLen characters of its topic.
TEST_F(Commands, RoutingByTopic) {
    struct Case {
        std::string topic;
        const char* console;
        int led;  // the LED toggled, or -1
    };
    const Case cases[] = {
        {OWN_TOPIC, "\n\n\rParsing Message..\n\rUnknown request from backend.", CC3220SF_LAUNCHXL_GPIO_LED_D7},
        {"skarvel/clients/command/", "\n\n\rParsing Message..\n\rUnknown request from backend.",
         CC3220SF_LAUNCHXL_GPIO_LED_D7},
        {ALL_TOPIC, TO_ALL, CC3220SF_LAUNCHXL_GPIO_LED_D6},
        {"skarvel/management", "", -1},
        {"skarvel/placeholder", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic);
        int d7 = host::gpio_level(CC3220SF_LAUNCHXL_GPIO_LED_D7);
        int d6 = host::gpio_level(CC3220SF_LAUNCHXL_GPIO_LED_D6);
        msgQueue e = received(c.topic, "{\"cmd\": \"hello\"}");
        Mqtt_RouteMessage(&e);
        EXPECT_EQ(c.console, console());
        EXPECT_EQ(c.led == CC3220SF_LAUNCHXL_GPIO_LED_D7, d7 != host::gpio_level(CC3220SF_LAUNCHXL_GPIO_LED_D7));
        EXPECT_EQ(c.led == CC3220SF_LAUNCHXL_GPIO_LED_D6, d6 != host::gpio_level(CC3220SF_LAUNCHXL_GPIO_LED_D6));
        EXPECT_EQ(0, heap_growth()) << "released on every path";
    }
}

class Broadcast : public msg_test::QueueTest {
protected:
    // The processor's clock is set directly and not through setTime, so that record and clock
    // differ from the start. A rejected request then shows zeros in the stamp, which comes from
    // the record, and 2016-05-20 in the line read back from the processor.
    void SetUp() override {
        start_event_thread();
        host::nwp_reset();
        ASSERT_EQ(ROLE_STA, sl_Start(NULL, NULL, NULL));
        // The processor's clock at a known moment, the record back at zero.
        SlDateTime_t known = {33, 22, 11, 20, 5, 2016, 0, 0, {0, 0, 0}};
        ASSERT_EQ(0, sl_DeviceSet(SL_DEVICE_GENERAL, SL_DEVICE_GENERAL_DATE_TIME, sizeof(known), (uint8_t*)&known));
        memset(&dateTime, 0, sizeof(dateTime));
        msg_test::QueueTest::SetUp();
    }
    void TearDown() override {
        memset(&dateTime, 0, sizeof(dateTime));
        host::nwp_reset();
        msg_test::QueueTest::TearDown();
    }
    // The publisher releases the copy after CommandToAll.
    std::string all(const std::string& payload) {
        msgQueue e = received(ALL_TOPIC, payload);
        CommandToAll(&e, TOPIC_OFFSET, payload_offset(ALL_TOPIC));
        // The length is the one received() asked for: topic, payload and 14 bytes for the header
        // and two NULs. Growth of exactly this one block also proves that CommandToAll kept
        // nothing it allocated itself.
        EXPECT_EQ((long)kernel::heap_block_cost(strlen(ALL_TOPIC) + payload.size() + 14), heap_growth())
            << "the copy is still there";
        kernel_free(e.msgPtr);
        return console();
    }
};

TEST_F(Broadcast, ClockSettingIsReportedAndReadBack) {
    EXPECT_EQ(std::string(TO_ALL) + "Set time request received!\n\n\r" +
                  "Found day of the week: Monday\n\rFound month: July\n\rFound day of the month: 03\n\r"
                  "Found hour: 09\n\rFound minute: 05\n\rFound second: 07\n\rFound time zone: UTC\n\r"
                  "Found year: 2017\n\r"
                  "\n\nSystem Time updated to 2017-07-03T09-05-07\n\r"
                  "Day 3,Mon 7,Year 2017,Hour 9,Min 5,Sec 7\n\n\r",
              all("{\"set_time\": 1, \"time\": \"Monday July 03 09:05:07 UTC 2017\"}"));
}

TEST_F(Broadcast, ARejectedSettingStillReportsTheRecordAndTheClock) {
    struct Case {
        const char* payload;
        const char* console;
    };
    // The report follows whether or not the setting was accepted. With "Jul" the year, day and
    // time enter the record but the month stays 00, giving 2017-00-03T09-05-07, while the
    // processor keeps its former moment.
    const Case cases[] = {
        {"{\"cmd\": \"hello\"}", TO_ALL},
        {"{\"set_time\": 1}",
         "\n\nCommand to all received!\n\n\rSet time request received!\n\n\r"
         "time not given! Exiting...\n\n\r\n\nSystem Time updated to 0000-00-00T00-00-00\n\r"
         "Day 20,Mon 5,Year 2016,Hour 11,Min 22,Sec 33\n\n\r"},
        {"{\"set_time\": 1, \"time\": \"Monday Jul 03 09:05:07 UTC 2017\"}",
         "\n\nCommand to all received!\n\n\rSet time request received!\n\n\r"
         "Found day of the week: Monday\n\rFound month: Jul\n\rFound day of the month: 03\n\r"
         "Found hour: 09\n\rFound minute: 05\n\rFound second: 07\n\rFound time zone: UTC\n\r"
         "Found year: 2017\n\rInvalid month given: Jul\n\n\r"
         "\n\nSystem Time updated to 2017-00-03T09-05-07\n\r"
         "Day 20,Mon 5,Year 2016,Hour 11,Min 22,Sec 33\n\n\r"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        // With the record cleared for each case, a field the request did not set reads as zero
        // whatever ran before.
        memset(&dateTime, 0, sizeof(dateTime));
        EXPECT_EQ(c.console, all(c.payload));
    }
}

}  // namespace
