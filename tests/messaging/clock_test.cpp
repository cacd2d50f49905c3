// The date-time record: clock-setting requests and time stamps.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/messaging.h"
#include "tests/support/nwp.h"
#include "messaging/clock.h"

namespace {

using msg_test::ALL_TOPIC;

// Feeds clock-setting payloads to ParseTime and checks what each leaves in three places: the
// console, the global dateTime record as time_stamp prints it, and the processor's own clock. The
// Clock fixture first puts the record and the processor at one common moment, so a field that
// still shows its old value was not changed by the request. The order matters there: set_record
// fills the record, and setTime then carries it to the processor. The tests without the fixture
// look at time_stamp alone.
const char FOUND_EXAMPLE[] =
    "Found day of the week: Monday\n\r"
    "Found month: July\n\r"
    "Found day of the month: 03\n\r"
    "Found hour: 09\n\r"
    "Found minute: 05\n\r"
    "Found second: 07\n\r"
    "Found time zone: UTC\n\r"
    "Found year: 2017\n\r";

// time_stamp returns a block from the kernel heap that the caller has to release, so the text is
// copied before the block is freed. A null result becomes the text "(null)", because building a
// std::string from a null pointer is undefined.
std::string stamp() {
    char* s = time_stamp();
    std::string text = s != NULL ? s : "(null)";
    kernel_free(s);
    return text;
}

void set_record(uint32_t year, uint32_t mon, uint32_t day, uint32_t hour, uint32_t min, uint32_t sec) {
    memset(&dateTime, 0, sizeof(dateTime));
    dateTime.tm_year = year;
    dateTime.tm_mon = mon;
    dateTime.tm_day = day;
    dateTime.tm_hour = hour;
    dateTime.tm_min = min;
    dateTime.tm_sec = sec;
}

// The processor runs with its clock set to 2016-05-20 11:22:33 and the
// record holds the same moment, so each test sees what a request changed.
class Clock : public ConsoleTest {
protected:
    // The processor is reset and started before setTime, which needs a running processor to take
    // the record's moment.
    void SetUp() override {
        start_event_thread();
        host::nwp_reset();
        ASSERT_EQ(ROLE_STA, sl_Start(NULL, NULL, NULL));
        set_record(2016, 5, 20, 11, 22, 33);
        setTime();
        ConsoleTest::SetUp();
    }
    void TearDown() override {
        memset(&dateTime, 0, sizeof(dateTime));
        host::nwp_reset();
    }
    // Runs ParseTime on a received copy of `payload`; the copy's bytes
    // around the payload must come back untouched.
    static std::string parse(const std::string& payload) {
        msgQueue e = msg_test::received(ALL_TOPIC, payload);
        // The payload begins at the topic's length plus 13, so this copy holds everything in front
        // of it: the header, the topic and the NUL after the topic.
        std::string head((const char*)e.msgPtr, msg_test::payload_offset(ALL_TOPIC));
        ParseTime(&e, msg_test::TOPIC_OFFSET, msg_test::payload_offset(ALL_TOPIC));
        EXPECT_EQ(head, std::string((const char*)e.msgPtr, head.size())) << "header and topic untouched";
        kernel_free(e.msgPtr);
        return console();
    }
    static std::string processor_minute() {
        // Seconds are left out because the processor's clock keeps running. A clock set to
        // 09:05:07 still reads 09:05 for nearly 53 seconds, so the comparison does not depend on
        // how fast the test runs.
        SlDateTime_t t = msg_test::processor_clock();
        char text[40];
        snprintf(text, sizeof(text), "%04u-%02u-%02uT%02u-%02u", t.tm_year, t.tm_mon, t.tm_day, t.tm_hour,
                 t.tm_min);
        return text;
    }
};

TEST(TimeStamp, BeforeAnySettingIsAllZeros) {
    memset(&dateTime, 0, sizeof(dateTime));
    EXPECT_EQ("0000-00-00T00-00-00", stamp());
}

TEST_F(Clock, TheExampleRequestSetsRecordAndProcessor) {
    EXPECT_EQ(FOUND_EXAMPLE, parse("{\"set_time\": 1, \"time\": \"Monday July 03 09:05:07 UTC 2017\"}"));
    EXPECT_EQ("2017-07-03T09-05-07", stamp());
    EXPECT_EQ("2017-07-03T09-05", processor_minute());
}

TEST_F(Clock, RequestsThatFollowTheFormLooselyOrNotAtAll) {
    struct Case {
        const char* name;
        const char* payload;
        const char* console;
        const char* stamp;
        bool processorSet;
    };
    // Fields are cut at fixed separators, so one stray character shifts what follows. With two
    // blanks before the zone, the zone is the empty text between them, the year becomes "UTC 2017"
    // and its number is 0. Without a blank after the colon the first letter of the day name is
    // lost, which harms nothing. A refused month keeps the record's 05 while the other fields are
    // taken. A value that breaks off leaves the whole record at 2016-05-20T11-22-33, even when
    // some fields were already printed.
    const Case cases[] = {
        {"abbreviated month", "{\"set_time\": 1, \"time\": \"Monday Jul 03 09:05:07 UTC 2017\"}",
         "Found day of the week: Monday\n\rFound month: Jul\n\rFound day of the month: 03\n\r"
         "Found hour: 09\n\rFound minute: 05\n\rFound second: 07\n\rFound time zone: UTC\n\r"
         "Found year: 2017\n\rInvalid month given: Jul\n\n\r",
         "2017-05-03T09-05-07", false},
        {"doubled space before the zone", "{\"set_time\": 1, \"time\": \"Monday July 03 09:05:07  UTC 2017\"}",
         "Found day of the week: Monday\n\rFound month: July\n\rFound day of the month: 03\n\r"
         "Found hour: 09\n\rFound minute: 05\n\rFound second: 07\n\rFound time zone: \n\r"
         "Found year: UTC 2017\n\r",
         "0000-07-03T09-05-07", false},
        {"no blank after the colon", "{\"set_time\": 1, \"time\":\"Monday July 03 09:05:07 UTC 2017\"}",
         "Found day of the week: onday\n\rFound month: July\n\rFound day of the month: 03\n\r"
         "Found hour: 09\n\rFound minute: 05\n\rFound second: 07\n\rFound time zone: UTC\n\r"
         "Found year: 2017\n\r",
         "2017-07-03T09-05-07", true},
        {"no time member", "{\"set_time\": 1, \"when\": \"Monday July 03 09:05:07 UTC 2017\"}",
         "time not given! Exiting...\n\n\r", "2016-05-20T11-22-33", false},
        {"hour 25", "{\"set_time\": 1, \"time\": \"Monday July 03 25:05:07 UTC 2017\"}",
         "Found day of the week: Monday\n\rFound month: July\n\rFound day of the month: 03\n\r"
         "Found hour: 25\n\rFound minute: 05\n\rFound second: 07\n\rFound time zone: UTC\n\r"
         "Found year: 2017\n\r",
         "2017-07-03T25-05-07", false},
        {"no closing quote", "{\"set_time\": 1, \"time\": \"Monday July 03 09:05:07 UTC 2017",
         "Found day of the week: Monday\n\rFound month: July\n\rFound day of the month: 03\n\r"
         "Found hour: 09\n\rFound minute: 05\n\rFound second: 07\n\rFound time zone: UTC\n\r"
         "Incomplete time value! Exiting...\n\n\r",
         "2016-05-20T11-22-33", false},
        {"no colon after the hour", "{\"set_time\": 1, \"time\": \"Monday July 03 09.05.07 UTC 2017\"}",
         "Found day of the week: Monday\n\rFound month: July\n\rFound day of the month: 03\n\r"
         "Incomplete time value! Exiting...\n\n\r",
         "2016-05-20T11-22-33", false},
        {"key at the very end", "{\"set_time\": 1, \"time\"", "Incomplete time value! Exiting...\n\n\r",
         "2016-05-20T11-22-33", false},
        {"key and two characters", "\"time\": ", "Incomplete time value! Exiting...\n\n\r",
         "2016-05-20T11-22-33", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Record and processor go back to the common moment for each case. Otherwise the case
        // without a time member would show the date of the case before it instead of 2016-05-20.
        set_record(2016, 5, 20, 11, 22, 33);
        setTime();
        EXPECT_EQ(c.console, parse(c.payload));
        EXPECT_EQ(c.stamp, stamp());
        // The processor refuses an hour of 25 and a year 0 by itself.
        EXPECT_EQ(c.processorSet ? "2017-07-03T09-05" : "2016-05-20T11-22", processor_minute());
    }
}

TEST_F(Clock, StampNeverRunsPastItsBlock) {
    struct Case {
        const char* time;
        const char* stamp;
    };
    // In the first case "2017-07-" takes 8 characters, "99999T" 6, "99999-" 6, and only four of
    // the last five nines fit into the 24. A year too large for 32 signed bits ends at 2147483647.
    // Negative numbers keep their sign, which counts towards the width: -12 in four places is
    // "-012".
    const Case cases[] = {
        // 24 characters at most: the rest is cut.
        {"Monday July 99999 99999:99999:99999 UTC 2017", "2017-07-99999T99999-9999"},
        {"Monday July 03 09:05:07 UTC 99999999999", "2147483647-07-03T09-05-0"},
        {"Monday July -5 09:05:07 UTC -12", "-012-07--5T09-05-07"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        parse(std::string("{\"set_time\": 1, \"time\": \"") + c.time + "\"}");
        EXPECT_EQ(c.stamp, stamp());
    }
}

TEST_F(Clock, ReadBackPrintsTheProcessorsClock) {
    getSystemTime();
    EXPECT_EQ("Day 20,Mon 5,Year 2016,Hour 11,Min 22,Sec 33\n\n\r", console());
    // After the reset the processor has not been started again, so the second read fails. The
    // zeros prove that the values of the first read are not shown a second time.
    host::nwp_reset();
    getSystemTime();
    EXPECT_EQ("Day 0,Mon 0,Year 0,Hour 0,Min 0,Sec 0\n\n\r", console()) << "a failed read shows the zeroed record";
}

TEST(TimeStamp, ExhaustedHeapGivesNoStamp) {
    // The capacity is set to exactly what is in use, so the next allocation cannot fit. The
    // limit's destructor restores the former capacity when the test ends.
    msg_test::HeapLimit limit(kernel::heap_used());
    EXPECT_EQ(NULL, time_stamp());
}

}  // namespace
