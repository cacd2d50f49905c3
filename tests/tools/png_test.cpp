#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "png.h"
#include "svg_check.h"

using namespace skarvelctl;

TEST(CtlPng, CheckSumsMatchTheStandardsCheckValues) {
    EXPECT_EQ(png::crc32("123456789"), 0xcbf43926u);
    EXPECT_EQ(png::crc32("IEND"), 0xae426082u);
    EXPECT_EQ(png::adler32("Wikipedia"), 0x11e60398u);
    EXPECT_EQ(png::adler32(""), 1u);
}

TEST(CtlPng, Base64OfEveryRemainder) {
    struct Case { std::string in; const char* out; };
    for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                          Case{"foobar", "Zm9vYmFy"}, Case{std::string("\xff\x00\x80", 3), "/wCA"}})
        EXPECT_EQ(png::base64(c.in), c.out) << c.in;
}

// Small, and large enough for more than one stored block (65535 bytes).
TEST(CtlPng, PicturesReadBackPixelForPixel) {
    struct Case { size_t width, height; };
    for (Case c : {Case{1, 1}, Case{3, 2}, Case{1026, 100}}) {
        std::vector<uint8_t> pixels(c.width * c.height);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + i / 13);
        std::vector<uint32_t> palette(256);
        for (size_t i = 0; i < palette.size(); ++i) palette[i] = uint32_t(i * 0x010101);
        svg_check::Picture p = svg_check::picture(png::indexed(c.width, c.height, pixels, palette));
        EXPECT_EQ(p.problem, "") << c.width << "x" << c.height;
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        EXPECT_EQ(p.colours, 256u);
        EXPECT_EQ(p.pixels, pixels);
    }
}
