// --hw-timing at a fast clock: the host pays the board's time in batches of
// its own sleeps, yet the trace and the signal dump stamp each event at the
// board's time, so one sweep looks the same at time scale 1 and 100.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/suite.h"

namespace {

using suite::WAIT;

struct Frame {
    long long ms;
    unsigned word;
};

// The trace's SPI frames after the start-up's: the table, then 750 MHz.
constexpr size_t START_FRAMES = 37 + 14;

std::vector<Frame> sweep_frames(const std::string& trace) {
    std::vector<Frame> frames;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        Frame f;
        if (std::sscanf(line.c_str(), "{\"t\":%lld,\"ev\":\"spi\",\"frame\":\"%8X\"}", &f.ms, &f.word) == 2)
            frames.push_back(f);
    }
    frames.erase(frames.begin(), frames.begin() + std::min(START_FRAMES, frames.size()));
    return frames;
}

// The milliseconds at which the dump asserts chip select (active high) after
// the start-up's frames.
std::vector<long long> sweep_selects(const std::string& vcd) {
    std::vector<long long> ms;
    std::istringstream lines(vcd);
    long long ns = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > 1 && line[0] == '#') ns = std::stoll(line.substr(1));
        if (line == "1!" && ns > 0) ms.push_back(ns / 1000000);  // '!' is SPI_CS
    }
    ms.erase(ms.begin(), ms.begin() + std::min(START_FRAMES, ms.size()));
    return ms;
}

struct Recorded {
    std::string trace, vcd;
    double sweepSeconds;  // of real time, from the console's first line of it to its last
};

class BoardTime : public ::testing::Test {
protected:
    e2e::Broker broker;
    e2e::Peer backEnd{broker.port()};

    void SetUp() override {
        ASSERT_TRUE(broker.running());
        ASSERT_TRUE(backEnd.subscribe(suite::ANNOUNCE_TOPIC));
        ASSERT_TRUE(backEnd.subscribe(suite::DATA_TOPIC));
    }

    // One four-step sweep early in an announce period, so that no announce
    // shares the console with it: at scale 1 the first period, at a faster
    // clock (too short for the test to reach the node in) the next one.
    Recorded sweep(double scale) {
        e2e::TempDir dir;
        e2e::NodeProcess node(e2e::NodeProgram::args_for(
            broker, scale, {"--hw-timing", "--trace", dir / "trace.jsonl", "--vcd", dir / "board.vcd"}));
        EXPECT_TRUE(node.wait_for("Client subscribed on skarvel/placeholder\n\r,", WAIT) &&
                    node.wait_for(suite::SERVING, WAIT))
            << node.console().tail();
        while (backEnd.next(suite::ANNOUNCE_TOPIC, 0)) {
        }
        if (scale > 1) {
            EXPECT_TRUE(backEnd.next(suite::ANNOUNCE_TOPIC, WAIT));
        }
        EXPECT_TRUE(backEnd.publish(
            suite::OWN_TOPIC,
            R"({"command": "scan", "nsamples": 16, "fmin": 300000000, "fmax": 303999999, "gain": 1})"));
        EXPECT_TRUE(node.wait_for("About to scan..\n\n\r", WAIT));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(node.wait_for("Done\n\r", WAIT));
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(backEnd.next(suite::DATA_TOPIC, WAIT));
        node.signal(SIGTERM);
        EXPECT_EQ(node.wait(WAIT), 0);
        return {e2e::read_file(dir / "trace.jsonl"), e2e::read_file(dir / "board.vcd"), took.count()};
    }
};

TEST_F(BoardTime, ASweepKeepsTheBoardsTimingAtAFastClock) {
    const Recorded slow = sweep(1), fast = sweep(100);
    // A host much slower than the board at this pace (a sanitizer's on a
    // loaded machine) falls behind the board by more than the drivers
    // overlap, 100 ms: no stamp can then keep the board's timing.
    if (fast.sweepSeconds > 0.05) GTEST_SKIP() << "the host took " << fast.sweepSeconds << " s for 2.2 ms of the board's";
    const std::vector<Frame> a = sweep_frames(slow.trace), b = sweep_frames(fast.trace);
    ASSERT_EQ(a.size(), 4u * 14u);
    ASSERT_EQ(b.size(), a.size());
    // Each frame's time into the sweep, to the millisecond: the first frame
    // that differs tells.
    size_t same = 0;
    while (same < a.size() && b[same].word == a[same].word &&
           std::llabs((b[same].ms - b[0].ms) - (a[same].ms - a[0].ms)) <= 1)
        same++;
    EXPECT_EQ(same, a.size()) << "frame " << same << ": " << a[same].ms - a[0].ms << " ms into the sweep at scale 1, "
                              << b[same].ms - b[0].ms << " ms at scale 100";
    // The dump draws each frame where the trace stamps it.
    const std::vector<long long> selects = sweep_selects(fast.vcd);
    ASSERT_EQ(selects.size(), b.size());
    size_t drawn = 0;
    while (drawn < b.size() && std::llabs(selects[drawn] - b[drawn].ms) <= 1) drawn++;
    EXPECT_EQ(drawn, b.size()) << "frame " << drawn << " drawn at " << selects[drawn] << " ms, traced at "
                               << b[drawn].ms;
}

}  // namespace
