// The scan-data document and its hand-over to the publisher.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/front_end.h"
#include "tests/support/e2e.h"
#include "tests/support/json_reader.h"
#include "platform/host/kernel_api.h"
#include "platform/host/kernel_host.h"
#include "messaging/clock.h"
#include "node/coordination.h"
#include "scan/scan.h"
#include "scan/scan_data.h"
#include "settings.h"
#include "tests/support/node_texts.h"
#include "tests/support/node_documents.h"
#include "kernel.h"

namespace {

using skarvelctl::json::Value;
using Kind = Value::Kind;

Value parse(const std::string& text) { return e2e::parse_json(text); }

// The readings are padded to SCAN_MAX_READINGS, so buildScanData has a full buffer behind its
// pointer whatever `n` says. The shared `payload` is copied into the returned string, so a result
// stays intact when the next document is built.
std::string build(std::vector<uint8_t> readings, int32_t fmin, int32_t fmax, int32_t n) {
    readings.resize(SCAN_MAX_READINGS);
    buildScanData(readings.data(), fmin, fmax, n);
    return payload;
}

const std::string kHead = node_documents::periodogram_head("0000-00-00T00-00-00");

// Levels of the document's data member.
std::vector<std::string> levels(const std::string& doc) {
    std::vector<std::string> out;
    const std::string d = parse(doc).member("data")->text;
    // An empty string gives no level instead of one empty level. On the last level find() returns
    // npos, and substr cuts the oversized length to what is left.
    for (size_t at = 0; !d.empty();) {
        const size_t end = d.find(", ", at);
        out.push_back(d.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 2;
    }
    return out;
}

}  // namespace

class ScanDataTest : public FrontEndTest {
protected:
    // The base set-up runs first, then the fixed members are built from the board's settings
    // before a test asks for a document.
    void SetUp() override {
        FrontEndTest::SetUp();
        BuildScanDataMembers(Board_getSettings());
    }
};

TEST_F(ScanDataTest, DocumentAndConsoleByteForByte) {
    const std::string doc = build({1, 100}, 100000000, 200000000, 2);
    EXPECT_EQ(doc, kHead + "-126.7, -86.7" + node_documents::periodogram_tail(100000000, 200000000, 2));
    EXPECT_EQ(console(), "Definitions done\n\r"
                         "data = 1\n\rtemp = -126.720978\n\rFor 0\t-126.7, \n\r"
                         "For 1\t-86.7\n\r"
                         "Payload with data: " + kHead + "-126.7, -86.7\n\n\r"
                         "PAYLOAD:\n\n\r" + doc + "\n\n\r");
}

TEST_F(ScanDataTest, DocumentIsJsonWithItsMembersInOrder) {
    const Value v = parse(build({1, 100, 255, 0, 44}, 430000000, 440000000, 5));
    EXPECT_EQ(v.keys, (std::vector<std::string>{"software_version", "timestamp", "gain", "data", "short_name",
                                                  "altitude", "uncertainty", "batch", "longitude", "sample_rate",
                                                  "mac_address", "latitude", "center_frequency", "metadata"}));
    const Value* meta = v.member("metadata");
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->keys,
              (std::vector<std::string>{"fmin", "data_type", "fmax", "xcount", "xstop", "nfft", "xstart"}));
    struct Member {
        const Value* value;
        Kind kind;
        std::string text;
    } members[] = {
        {v.member("software_version"), Kind::string, "0.0.1.7"},
        {v.member("timestamp"), Kind::string, "0000-00-00T00-00-00"},
        {v.member("gain"), Kind::number, "1"},
        // A reading of 0 has no logarithm; the member stays a string.
        {v.member("data"), Kind::string, "-126.7, -86.7, -78.6, -inf, -93.9"},
        {v.member("short_name"), Kind::string, "PipitCrew"},
        {v.member("altitude"), Kind::number, "2.0"},
        {v.member("uncertainty"), Kind::number, "100"},
        {v.member("batch"), Kind::number, "0"},
        {v.member("longitude"), Kind::number, SKARVEL_LONGITUDE},
        {v.member("sample_rate"), Kind::number, "2560000.0"},
        {v.member("mac_address"), Kind::string, node_texts::MAC},
        {v.member("latitude"), Kind::number, SKARVEL_LATITUDE},
        {v.member("center_frequency"), Kind::number, "440000000"},
        {meta->member("fmin"), Kind::number, "430000000"},
        {meta->member("data_type"), Kind::string, "periodogram"},
        {meta->member("fmax"), Kind::number, "440000000"},
        {meta->member("xcount"), Kind::number, "5"},
        {meta->member("xstop"), Kind::number, "440000000"},
        {meta->member("nfft"), Kind::number, "5"},
        {meta->member("xstart"), Kind::number, "430000000"},
    };
    for (const Member& m : members) {
        ASSERT_NE(m.value, nullptr) << m.text;
        EXPECT_EQ(m.value->kind, m.kind) << m.text;
        EXPECT_EQ(m.value->text, m.text);
    }
}

TEST_F(ScanDataTest, ReadingCountsShapeTheDataMember) {
    // `readings` may hold more values than `n`; only the first `n` may show up as levels. The row
    // with four readings and a count of 2 must not show 255 or 2.
    struct Case {
        std::vector<uint8_t> readings;
        int32_t n;
        std::vector<std::string> levels;
    } cases[] = {
        {{100}, 1, {"-86.7"}},                            // one level, no separator
        {{1, 100, 255, 2}, 2, {"-126.7", "-86.7"}},       // more readings than the count
        {{}, 0, {}},                                      // no readings: an empty string
    };
    for (const Case& c : cases) {
        EXPECT_EQ(levels(build(c.readings, 1000000, 2000000, c.n)), c.levels) << c.n;
    }
}

// The largest sweep fits both buffers; a count beyond `data` is cut to it.
TEST_F(ScanDataTest, LargestDocumentsFit) {
    // With 5000 only the list of levels is cut; xcount still carries the 5000 that was asked for.
    for (int32_t n : {SCAN_MAX_READINGS, 5000}) {
        // Reading 1 gives the lowest finite level and so the longest text: "-126.7" and its
        // separator take eight bytes for each reading.
        const std::string doc = build(std::vector<uint8_t>(SCAN_MAX_READINGS, 1), 100000000, 200000000, n);
        EXPECT_LT(doc.size(), 9000u);
        const std::vector<std::string> l = levels(doc);
        EXPECT_EQ(l.size(), (size_t)SCAN_MAX_READINGS);
        EXPECT_EQ(l.back(), "-126.7");
        EXPECT_EQ(parse(doc).member("metadata")->member("xcount")->text, std::to_string(n));
    }
}

TEST_F(ScanDataTest, SecondDocumentReplacesTheFirst) {
    build({200, 200, 200}, 300000000, 400000000, 3);
    const std::string second = build({100}, 500000000, 600000000, 1);
    EXPECT_EQ(second, kHead + "-86.7" + node_documents::periodogram_tail(500000000, 600000000, 1));
}

// A sweep without steps leaves the readings of the job before.
TEST_F(ScanDataTest, SweepWithoutStepsCarriesTheOldReadings) {
    scene("floor 100.2");
    // The span of 2000000 Hz in two steps leaves the reading 100 in data[0] and data[1].
    Scan(500000000, 500000000 + 2 * 1000000 - 1, 2);
    // fmin lies above fmax, so no step runs and `data` stays as it was. The document still takes
    // its count of 2 from the request and shows -86.7 twice.
    Scan(300000000, 200000000, 2);
    buildScanData(data, 300000000, 200000000, 2);
    EXPECT_EQ(levels(payload), (std::vector<std::string>{"-86.7", "-86.7"}));
}

TEST_F(ScanDataTest, TimeStampComesFromTheDateTimeRecord) {
    // The record holds the full year and counts months from 1: 2017 and 7 appear unchanged in the
    // stamp, padded to two digits where needed.
    dateTime.tm_year = 2017, dateTime.tm_mon = 7, dateTime.tm_day = 3;
    dateTime.tm_hour = 9, dateTime.tm_min = 5, dateTime.tm_sec = 7;
    const std::string doc = build({100}, 1000000, 2000000, 1);
    // The record is shared by all tests, and kHead relies on a zero date.
    dateTime = SlDateTime_t{};
    EXPECT_EQ(parse(doc).member("timestamp")->text, "2017-07-03T09-05-07");
}

class SendScanDataTest : public ConsoleTest {
protected:
    // A named queue can keep its elements after it is closed, so the queue is emptied too;
    // otherwise the next test would find them.
    void TearDown() override {
        MQTT_CloseQueue();
        drain();
    }
    // Takes every element out of the (closed or open) work queue.
    static std::vector<msgQueue> drain() {
        // Without O_CREAT the call opens an existing queue only. If there is none, the result is
        // an empty list.
        mqd_t q = mq_open(WORK_QUEUE_NAME, O_RDWR);
        std::vector<msgQueue> out;
        if (q == NULL || q == (mqd_t)-1) return out;
        msgQueue e;
        struct timespec now = {0, 0};
        // The deadline is the present moment, so receiving from an empty queue times out at once
        // and ends the loop instead of blocking.
        kernel_clock_gettime(CLOCK_REALTIME, &now);
        while (mq_timedreceive(q, (char*)&e, sizeof e, NULL, &now) == (ssize_t)sizeof e) out.push_back(e);
        mq_close(q);
        return out;
    }
    // The "2" is the length of "{}", so the payload has to be set to that before these lines are
    // compared. `post` is whatever the posting itself printed in between.
    static std::string lines(const std::string& post) {
        return "About to send payload to queue...\n\rSize of payload: 2\n\r" + post + "Published data to queue\n\r";
    }
};

TEST_F(SendScanDataTest, PostsThePublishElement) {
    ASSERT_TRUE(MQTT_OpenQueue());
    strcpy(payload, "{}");
    SendScanData();
    EXPECT_EQ(console(), lines(""));
    const std::vector<msgQueue> q = drain();
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0].event, EVT_PUBLISH_SCAN_DATA);
    // The element carries no pointer, because the document stays in the shared `payload`.
    EXPECT_EQ(q[0].msgPtr, nullptr);
}

// A full queue loses its oldest element, and the received copy it carried
// is released.
TEST_F(SendScanDataTest, FullQueueDropsTheOldestElement) {
    ASSERT_TRUE(MQTT_OpenQueue());
    void* copy = kernel_malloc(40);
    // Measured with the copy already allocated, so the drop expected further down is that one
    // block.
    const size_t used = kernel::heap_used();
    msgQueue received = {EVT_MSG_RECEIVED, copy, 4};
    ASSERT_EQ(MQTT_SendMsgToQueue(&received), 0);
    // Starts at 1 because the received message already takes a place; together they fill the queue
    // to exactly WORK_QUEUE_DEPTH.
    for (int i = 1; i < WORK_QUEUE_DEPTH; i++) {
        msgQueue announce = {EVT_PUBLISH_ANNOUNCE, NULL, 0};
        ASSERT_EQ(MQTT_SendMsgToQueue(&announce), 0);
    }
    strcpy(payload, "{}");
    SendScanData();
    EXPECT_EQ(console(), lines("Clogged queue! :(\n\r\n\n\rQueue is full!  Unclogging...\n\n\r"));
    // The heap shrinks by the cost of the whole block, not just by the 40 bytes asked for.
    EXPECT_EQ(kernel::heap_used(), used - kernel::heap_block_cost(40));
    const std::vector<msgQueue> q = drain();
    // One element went out and one came in, so the queue is full again, now with an announcement
    // in front and the document last.
    ASSERT_EQ(q.size(), (size_t)WORK_QUEUE_DEPTH);
    EXPECT_EQ(q.front().event, EVT_PUBLISH_ANNOUNCE);
    EXPECT_EQ(q.back().event, EVT_PUBLISH_SCAN_DATA);
}

TEST_F(SendScanDataTest, ClosedQueueReportsTwice) {
    strcpy(payload, "{}");
    SendScanData();
    // With no queue open the first post fails, the unclogging is announced, and the second attempt
    // fails as well; hence the repeated report.
    EXPECT_EQ(console(), lines("Clogged queue! :(\n\r\n\n\rQueue is full!  Unclogging...\n\n\rClogged queue! :(\n\r"));
}

// A document the publisher never takes holds the next job up for the
// rebuild wait's limit, then the job goes on.
TEST_F(ScanDataTest, ADocumentNeverSentHoldsTheNextBuildForItsLimitOnly) {
    // Kernel time is sped up a thousandfold, so the full wait passes quickly in real time.
    kernel::set_time_scale(1000);
    // Marks a document as queued without anyone reporting it done, which is the state the next
    // build has to wait on.
    MQTT_ScanDataQueued();
    const uint64_t start = kernel::now_ms();
    const std::string doc = build({100}, 100000000, 200000000, 1);
    const uint64_t waited = kernel::now_ms() - start;
    // Ends the pending state, and the scale is then put back, since both would otherwise carry
    // over into later tests.
    MQTT_ScanDataDone();
    kernel::set_time_scale(1);
    // Only a lower bound, as the build itself and the scheduling add to the measured time.
    EXPECT_GE(waited, (uint64_t)SCAN_DATA_REBUILD_WAIT_MS);
    EXPECT_EQ(parse(doc).member("metadata")->member("xcount")->text, "1");
    EXPECT_TRUE(MQTT_AwaitScanDataSent(0));
}

TEST_F(ScanDataTest, AStampThatCannotBeAllocatedLeavesAMarkedTimestamp) {
    const size_t capacity = kernel::heap_capacity();
    // With the capacity lowered to what is in use, the next kernel allocation has no room. The old
    // capacity is restored right after the build, because it is shared as well.
    kernel::heap_set_capacity(kernel::heap_used());
    const std::string doc = build({100}, 100000000, 200000000, 1);
    kernel::heap_set_capacity(capacity);
    EXPECT_EQ(parse(doc).member("timestamp")->text, TIME_STAMP_FALLBACK);
}
