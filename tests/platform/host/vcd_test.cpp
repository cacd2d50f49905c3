// --vcd against the real node: sigrok-cli's SPI decoder reads back exactly
// the frames the trace lists, and the LEDs and buttons change when the
// trace says they did.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/SPI.h"
#include "platform/host/vcd.h"
#include "tests/support/suite.h"

namespace {

using suite::WAIT;

struct Change {
    uint64_t ns;
    int value;
    bool operator==(const Change&) const = default;
};

// The changes of each named signal after the initial values.
std::map<std::string, std::vector<Change>> changes_of(const std::string& vcd) {
    std::map<std::string, std::string> names;  // by identifier code
    std::map<std::string, std::vector<Change>> out;
    std::istringstream lines(vcd);
    uint64_t now = 0;
    bool dumping = false;
    for (std::string line; std::getline(lines, line);) {
        char id[8], name[32];
        if (std::sscanf(line.c_str(), "$var wire 1 %7s %31s $end", id, name) == 2) names[id] = name;
        if (line == "$end") dumping = true;  // the end of $dumpvars
        if (!line.empty() && line[0] == '#') now = std::stoull(line.substr(1));
        if (dumping && (line[0] == '0' || line[0] == '1') && names.count(line.substr(1)))
            out[names[line.substr(1)]].push_back({now, line[0] - '0'});
    }
    return out;
}

// The trace's SPI frames as numbers, and its events of one kind and index as
// changes at whole milliseconds.
std::vector<uint32_t> traced_frames(const std::string& trace) {
    std::vector<uint32_t> frames;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        unsigned frame;
        if (std::sscanf(line.c_str(), "{\"t\":%*d,\"ev\":\"spi\",\"frame\":\"%8X\"}", &frame) == 1)
            frames.push_back(frame);
    }
    return frames;
}

std::vector<Change> traced_levels(const std::string& trace, int index, uint64_t untilMs) {
    std::vector<Change> out;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        unsigned long long t;
        int i, level;
        if (std::sscanf(line.c_str(), "{\"t\":%llu,\"ev\":\"gpio\",\"index\":%d,\"level\":%d}", &t, &i, &level) == 3 &&
            i == index && t <= untilMs)
            out.push_back({t, level});
    }
    return out;
}

// Milliseconds, as the trace stamps them.
std::vector<Change> in_ms(const std::vector<Change>& changes) {
    std::vector<Change> out;
    for (const Change& c : changes) out.push_back({c.ns / 1000000, c.value});
    return out;
}

// What sigrok-cli's SPI decoder reads on MOSI, frame by frame.
std::vector<uint32_t> decoded(const std::string& vcd, const e2e::TempDir& dir, const std::string& mode = "") {
    e2e::ProgramResult r = e2e::Process({SIGROK_CLI, "-I", "vcd:compress=1000", "-i", vcd, "-P",
                                "spi:clk=SPI_CLK:mosi=SPI_MOSI:cs=SPI_CS:wordsize=32:cs_polarity=active-high" + mode,
                                "-A", "spi=mosi-data"},
                               {"HOME=" + dir.path()})
                       .finish(WAIT);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<uint32_t> words;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        unsigned word;
        if (std::sscanf(line.c_str(), "spi-1: %X", &word) == 1) words.push_back(word);
    }
    return words;
}

class SignalDump : public suite::NodeStory,
                   public ::testing::WithParamInterface<bool> {};

TEST_P(SignalDump, DecodesAsTheTraceListsAndKeepsTheTraceTimes) {
    e2e::TempDir dir;
    std::vector<std::string> args{"--vcd", dir / "board.vcd", "--trace", dir / "trace.jsonl"};
    if (GetParam()) args.push_back("--hw-timing");
    start(args);
    ASSERT_TRUE(serving());
    node->press_sw2();
    ASSERT_TRUE(backEnd.next(suite::ANNOUNCE_TOPIC, WAIT));
    node->signal(SIGTERM);
    ASSERT_NE(node->wait(WAIT), -1);

    std::string trace = e2e::read_file(dir / "trace.jsonl"), vcd = e2e::read_file(dir / "board.vcd");
    ASSERT_EQ(vcd.rfind("$version sweepnode $end\n$timescale 1ns $end\n", 0), 0u) << vcd.substr(0, 200);
    std::vector<uint32_t> frames = traced_frames(trace);
    ASSERT_EQ(frames.size(), 37u + 14u) << "the start-up table, then 750 MHz";
    EXPECT_EQ(decoded(dir / "board.vcd", dir), frames);

    // The LEDs change at the trace's times, and SW2 is pressed for a
    // millisecond. The dump ends with the stop; the trace may go on while the
    // program leaves (a sanitizer's exit takes its time).
    auto signals = changes_of(vcd);
    uint64_t endMs = std::stoull(vcd.substr(vcd.rfind('#') + 1)) / 1000000;
    for (auto [name, index] : std::vector<std::pair<std::string, int>>{{"LED_D7", 2}, {"LED_D6", 3}, {"LED_D5", 4}})
        EXPECT_EQ(in_ms(signals[name]), traced_levels(trace, index, endMs)) << name;
    EXPECT_GE(signals["LED_D5"].size(), 2u);
    size_t press = trace.find("\"ev\":\"button\",\"index\":0}");
    ASSERT_NE(press, std::string::npos);
    uint64_t pressMs = std::stoull(trace.substr(trace.rfind("{\"t\":", press) + 5));
    ASSERT_EQ(signals["SW2"].size(), 2u);
    EXPECT_EQ(signals["SW2"][0].value, 1);
    EXPECT_EQ(signals["SW2"][0].ns / 1000000, pressMs);
    EXPECT_EQ(signals["SW2"][1], (Change{signals["SW2"][0].ns + 1000000, 0}));
    EXPECT_EQ(signals["SW3"].size(), 0u);
    // Chip select frames every frame: up and down once each.
    EXPECT_EQ(signals["SPI_CS"].size(), 2 * frames.size());
    EXPECT_EQ(signals["SPI_CLK"].size(), 64 * frames.size());
}

INSTANTIATE_TEST_SUITE_P(HwTiming, SignalDump, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "BoardTimes" : "NoDelay"; });

// A port opened in another clock mode is drawn in that mode.
TEST(SignalDumpModes, EveryClockModeDecodes) {
    const struct {
        SPI_FrameFormat format;
        const char* mode;
    } cases[] = {{SPI_POL0_PHA0, ":cpol=0:cpha=0"},
                 {SPI_POL0_PHA1, ":cpol=0:cpha=1"},
                 {SPI_POL1_PHA0, ":cpol=1:cpha=0"},
                 {SPI_POL1_PHA1, ":cpol=1:cpha=1"}};
    const std::vector<uint32_t> frames = {0x0E00029A, 0x80000001, 0x7FFFFFFE};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        e2e::TempDir dir;
        ASSERT_TRUE(host::vcd_open((dir / "modes.vcd").c_str()));
        SPI_Params params;
        SPI_Params_init(&params);
        params.dataSize = 32;
        params.frameFormat = c.format;
        SPI_Handle spi = SPI_open(1, &params);
        ASSERT_NE(spi, nullptr);
        std::vector<uint32_t> tx = frames;
        SPI_Transaction t = {tx.size(), tx.data(), nullptr, nullptr};
        ASSERT_TRUE(SPI_transfer(spi, &t));
        SPI_close(spi);
        host::vcd_close();
        EXPECT_EQ(decoded(dir / "modes.vcd", dir, c.mode), frames);
    }
}

// A dump the disk cannot hold ends where the disk filled, with one line on
// standard error; the next dump starts afresh.
TEST(SignalDumpFile, AFullDiskEndsTheDumpWithOneLine) {
    EXPECT_FALSE(host::vcd_open("/dev/full"));
    e2e::TempDir dir;
    const std::string path = dir / "full.vcd";
    ASSERT_TRUE(host::vcd_open(path.c_str()));
    const uintmax_t header = std::filesystem::file_size(path);
    // The file may grow by 100 bytes: the frames need thousands.
    signal(SIGXFSZ, SIG_IGN);
    rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limit = saved;
    limit.rlim_cur = header + 100;
    setrlimit(RLIMIT_FSIZE, &limit);
    testing::internal::CaptureStderr();
    SPI_Handle spi = SPI_open(1, nullptr);
    ASSERT_NE(spi, nullptr);
    std::vector<uint8_t> tx(16, 0xA5);
    SPI_Transaction t = {tx.size(), tx.data(), nullptr, nullptr};
    ASSERT_TRUE(SPI_transfer(spi, &t));
    SPI_close(spi);
    host::vcd_close();
    const std::string said = testing::internal::GetCapturedStderr();
    setrlimit(RLIMIT_FSIZE, &saved);
    EXPECT_EQ(said, "sweepnode: cannot write the signal dump '" + path + "' any further: File too large; it ends here\n");
    EXPECT_EQ(std::filesystem::file_size(path), header + 100);
    ASSERT_TRUE(host::vcd_open((dir / "next.vcd").c_str()));
    host::vcd_close();
    EXPECT_EQ(std::filesystem::file_size(dir / "next.vcd"), header + std::string("#1000\n").size());
}

}  // namespace
