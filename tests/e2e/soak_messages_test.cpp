// Ten thousand mixed messages from the back end through a real broker: each
// is handled exactly once, every accepted scan publishes its document, and
// the kernel heap ends where it started.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/soak_node.h"
#include "tests/support/node_texts.h"
#include "platform/host/kernel_host.h"
#include "node/node_app.h"

namespace {

using namespace soak;
using node_texts::ALL_TOPIC;
using node_texts::DATA_TOPIC;
using node_texts::OWN_TOPIC;

const int ROUNDS = 500;

const char* const RECEIVED = "\n\rMsg Recvd. by client\n\r";
const char* const NO_COPY = "malloc failed: recv_cb\n\r";
const char* const PARSING = "\n\n\rParsing Message..\n\r";
const char* const SCAN_RECEIVED = "Scan job received!\n\r";
const char* const TO_ALL = "\n\nCommand to all received!\n\n\r";
const char* const SET_TIME = "Set time request received!\n\n\r";
const char* const UNKNOWN = "Unknown request from backend.";
const char* const ABOUT_TO_SCAN = "About to scan..\n\n\r";
const char* const REFUSED = "Ignoring scan request, one is in progress..\n\r";
const char* const NO_NSAMPLES = "Scan received without n_samples value, canceling...\n\n\r";

// A scan of 40 readings: the short scan sent right after it mostly finds it running.
const char* const MEDIUM_SCAN = "{\"command\": \"scan\", \"nsamples\": 160, \"fmin\": 100000000, \"fmax\": 140000000}";
const char* const GOOD_TIME = "{\"set_time\": 1, \"time\": \"Monday July 03 09:05:07 UTC 2017\"}";

// One message of the mix and the lines the node prints once for it.
struct Kind {
    std::string topic;
    std::string payload;
    std::vector<const char*> lines;
};

std::vector<Kind> mix() {
    const std::vector<const char*> own = {RECEIVED, PARSING};
    const std::vector<const char*> scan = {RECEIVED, PARSING, SCAN_RECEIVED};
    const std::vector<const char*> toAll = {RECEIVED, TO_ALL};
    const std::vector<const char*> setTime = {RECEIVED, TO_ALL, SET_TIME};
    auto with = [](std::vector<const char*> lines, const char* line) {
        lines.push_back(line);
        return lines;
    };
    return {
        {OWN_TOPIC, MEDIUM_SCAN, scan},
        {OWN_TOPIC, SHORT_SCAN, scan},
        {OWN_TOPIC, "{\"command\": \"send_config\"}", with(own, "Config requested!")},
        {ALL_TOPIC, GOOD_TIME, setTime},
        {OWN_TOPIC, "{\"command\": \"status\"}", with(own, UNKNOWN)},
        {"skarvel/management", "{\"command\": \"scan\"}", {RECEIVED, "TOPIC: skarvel/management\n\r"}},
        {ALL_TOPIC, "{\"set_time\": 1, \"time\": \"Monday Jul 03 09:05:07 UTC 2017\"}",
         with(setTime, "Invalid month given: Jul\n\n\r")},
        {OWN_TOPIC, "", with(own, UNKNOWN)},
        {ALL_TOPIC, "{\"set_time\": 1}", with(setTime, "time not given! Exiting...\n\n\r")},
        {"skarvel/placeholder", "{}", {RECEIVED, "TOPIC: skarvel/placeholder\n\r"}},
        {OWN_TOPIC, "{\"command\": \"scan\", \"fmin\": 100000000, \"fmax\": 101000000}", scan},
        {ALL_TOPIC, "{\"command\": \"reboot\"}", toAll},
        {OWN_TOPIC, std::string(3000, 'x'), with(own, UNKNOWN)},
        {OWN_TOPIC, "{\"command\": \"SCAN\"}", with(own, UNKNOWN)},
        // More than the heap can hold next to the thread stacks.
        {OWN_TOPIC, std::string(20000, 'x'), {NO_COPY}},
        {OWN_TOPIC, "{\"command\": \"send_config\", \"scan\": 0}", scan},
        {ALL_TOPIC, GOOD_TIME, setTime},
        {OWN_TOPIC, "{\"command\": \"send_config\"}", with(own, "Config requested!")},
        {"skarvel/management", "", {RECEIVED, "TOPIC: skarvel/management\n\r"}},
        {OWN_TOPIC, "{\"command\": \"rescan\", \"nsamples\": 0, \"fmin\": 1, \"fmax\": 2}", scan},
    };
}

size_t arrived(Console& console) { return console.count(RECEIVED) + console.count(NO_COPY); }

// At most one message on its way to the node and three in its work queue, so
// that the queue, which also takes documents and announces, never overflows.
bool pace(Console& console, size_t sent) {
    return e2e::poll_until([&] { return arrived(console) + 1 >= sent && kernel::queue_depth("g_PBQueue") <= 3; }, WAIT_S);
}

// Every scan was run, refused as one ran, or found incomplete.
size_t outcomes(Console& console) {
    return console.count(ABOUT_TO_SCAN) + console.count(REFUSED) + console.count(NO_NSAMPLES) +
           console.count("Zero freq value received!\n\n\r");
}

// Everything sent has been dealt with: each line owed is there, every scan
// command has its outcome, and no job runs.
bool settled(Console& console, const std::map<std::string, size_t>& expected) {
    return e2e::poll_until([&] {
        for (const auto& [line, n] : expected) {
            if (console.count(line) < n) return false;
        }
        return outcomes(console) >= expected.at(SCAN_RECEIVED) && scan_flag.load() == 0 &&
               kernel::queue_depth("g_PBQueue") == 0;
    }, WAIT_S);
}

}  // namespace

TEST(SoakMessages, TenThousandMixedMessagesEachHandledOnceLeaveTheHeapWhereItStarted) {
    Rig rig;
    ASSERT_FALSE(HasFailure());
    Console& console = rig.console;
    ASSERT_TRUE(left_clean()) << console.tail();
    e2e::Peer backEnd(rig.broker.port());
    ASSERT_TRUE(backEnd.subscribe(DATA_TOPIC));

    const std::vector<Kind> kinds = mix();
    std::map<std::string, size_t> expected;
    size_t sent = 0;
    for (int round = 0; round < ROUNDS; round++) {
        for (const Kind& k : kinds) {
            ASSERT_TRUE(pace(console, sent)) << "message " << sent << "\n" << console.tail();
            ASSERT_TRUE(backEnd.publish(k.topic, k.payload)) << "message " << sent;
            sent++;
            for (const char* line : k.lines) expected[line]++;
        }
    }
    ASSERT_TRUE(settled(console, expected)) << console.tail();

    // The node still answers a job once the storm is over.
    const size_t jobsBefore = console.count(ABOUT_TO_SCAN);
    ASSERT_TRUE(backEnd.publish(OWN_TOPIC, SHORT_SCAN));
    expected[RECEIVED]++;
    expected[PARSING]++;
    expected[SCAN_RECEIVED]++;
    ASSERT_TRUE(settled(console, expected)) << console.tail();
    const size_t jobs = console.count(ABOUT_TO_SCAN);
    EXPECT_EQ(jobsBefore + 1, jobs) << "a job sent to an idle node runs";
    ASSERT_TRUE(e2e::poll_until([&] { return backEnd.pending(DATA_TOPIC) >= jobs; }, WAIT_S)) << console.tail();
    std::string last;
    for (size_t i = 0; i < jobs; i++) {
        auto document = backEnd.next(DATA_TOPIC, WAIT_S);
        ASSERT_TRUE(document.has_value());
        ASSERT_NE(std::string::npos, document->payload.find("\"data_type\": \"periodogram\"")) << document->payload;
        last = document->payload;
    }
    EXPECT_NE(std::string::npos, last.find("\"xcount\": 10, ")) << last;
    EXPECT_EQ(0u, backEnd.pending(DATA_TOPIC));

    for (const auto& [line, n] : expected) EXPECT_EQ(n, console.count(line)) << line;
    EXPECT_EQ(expected[SCAN_RECEIVED], outcomes(console));
    const size_t refused = console.count(REFUSED);
    EXPECT_GT(refused, 0u);
    EXPECT_EQ(0u, console.count("Clogged queue! :(\n\r"));
    EXPECT_TRUE(left_clean()) << console.tail();
    RecordProperty("jobs", (int)jobs);
    RecordProperty("refused", (int)refused);
    RecordProperty("heap_high_water", (int)kernel::heap_high_water());
}
