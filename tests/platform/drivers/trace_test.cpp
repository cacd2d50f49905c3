#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/devices.h"
#include "host/trace.h"
#include "drivers/GPIO.h"
#include "drivers/SPI.h"

namespace {

std::vector<std::string> lines_of(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Board events become JSON lines stamped with kernel milliseconds.
TEST(Trace, BoardEventsAreJsonLines) {
    std::string path = testing::TempDir() + "trace_test_" + std::to_string(getpid()) + ".jsonl";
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

    const std::string t0 = R"(\{"t":[0-9]+,)";
    const std::regex expected[] = {
        std::regex(t0 + R"("ev":"gpio","index":2,"level":1\})"),
        std::regex(t0 + R"("ev":"gpio","index":2,"level":0\})"),
        std::regex(t0 + R"("ev":"button","index":1\})"),
        std::regex(t0 + R"("ev":"spi","frame":"0000009A"\})"),
    };
    std::vector<std::string> lines = lines_of(path);
    ASSERT_EQ(lines.size(), 4u);
    for (size_t i = 0; i < lines.size(); i++) EXPECT_TRUE(std::regex_match(lines[i], expected[i])) << lines[i];
    unlink(path.c_str());
}

}  // namespace
