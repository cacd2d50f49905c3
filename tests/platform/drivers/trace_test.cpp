/*
 * Opens the board's event trace on a file, drives GPIO, a button and SPI, and compares the written
 * lines with their time stamps removed. A second test opens the trace on a device that refuses
 * every write, to see it shut itself off while the board keeps working.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/devices.h"
#include "platform/host/trace.h"
#include "drivers/GPIO.h"
#include "drivers/SPI.h"
#include "tests/support/process.h"

namespace {

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The line after its {"t":<ms>, stamp; empty when the stamp is missing.
std::string without_time(const std::string& line) {
    const std::string head = "{\"t\":";
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    if (line.rfind(head, 0) != 0) return "";
    size_t end = line.find_first_not_of("0123456789", head.size());
    // Refuses a stamp with no digits, one that ends the line, and one not followed by a comma. A
    // line {"t":15,"ev":"x"} returns "ev":"x"}, which is why the expected strings lack the opening
    // brace.
    if (end == head.size() || end == std::string::npos || line[end] != ',') return "";
    return line.substr(end + 1);
}

// Board events become JSON lines stamped with kernel milliseconds.
TEST(Trace, BoardEventsAreJsonLines) {
    e2e::TempDir dir;
    const std::string path = dir / "trace.jsonl";
    EXPECT_FALSE(host::trace_enabled());
    host::trace_open(path.c_str());
    ASSERT_TRUE(host::trace_enabled());

    GPIO_init();
    GPIO_write(2, 1);
    GPIO_toggle(2);
    host::gpio_press(1);
    SPI_Handle spi = SPI_open(1, nullptr);
    ASSERT_NE(spi, nullptr);
    uint8_t frame = 0x9A;
    SPI_Transaction t = {1, &frame, nullptr, nullptr};
    SPI_transfer(spi, &t);
    SPI_close(spi);

    const char* expected[] = {
        R"("ev":"gpio","index":2,"level":1})",
        R"("ev":"gpio","index":2,"level":0})",
        R"("ev":"button","index":1})",
        R"("ev":"spi","frame":"0000009A"})",
    };
    // The trace is still open here, so each event must already have reached the file.
    std::vector<std::string> lines = lines_of(path);
    // Stops the test on a wrong count, since the loop below uses the line's index in the four
    // expected strings.
    ASSERT_EQ(lines.size(), 4u);
    for (size_t i = 0; i < lines.size(); i++) EXPECT_EQ(without_time(lines[i]), expected[i]) << lines[i];
}

// A full disk ends the trace with one line on standard error; the board goes on.
TEST(Trace, AFullDiskEndsTheTraceWithOneLine) {
    // On Linux this device opens normally and fails each write with "No space left on device", so
    // the error appears at the first event, not here.
    ASSERT_TRUE(host::trace_open("/dev/full"));
    GPIO_init();
    testing::internal::CaptureStderr();
    GPIO_write(2, 1);
    // Finds the trace already ended, so it adds no second message, yet it must still change the
    // pin's level.
    GPIO_write(2, 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "sweepnode: cannot write the trace file '/dev/full' any further: No space left on device; it ends "
              "here\n");
    EXPECT_FALSE(host::trace_enabled());
    EXPECT_EQ(host::gpio_level(2), 0);
}

}  // namespace
