#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "png.h"
#include "svg_check.h"

using namespace skarvelctl;

// Small and large, noisy and flat: zlib inflates each back pixel for pixel.
TEST(CtlPng, PicturesReadBackPixelForPixel) {
    struct Case { size_t width, height; int step; };
    for (Case c : {Case{1, 1, 7}, Case{3, 2, 7}, Case{1026, 100, 7}, Case{1026, 100, 0}}) {
        std::vector<uint8_t> pixels(c.width * c.height);
        // The cast wraps at 256. With step 0 only i / 13 is left, which gives runs of 13 equal
        // pixels.
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * c.step + i / 13);
        std::vector<uint32_t> palette(256);
        for (size_t i = 0; i < palette.size(); ++i) palette[i] = uint32_t(i * 0x010101);
        const std::string image = png::indexed(c.width, c.height, pixels, palette);
        // The closing chunk: a zero length, the name and its checksum, 12 bytes in all.
        EXPECT_EQ(image.substr(image.size() - 12), std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12));
        svg_check::Picture p = svg_check::picture(image);
        EXPECT_EQ(p.problem, "") << c.width << "x" << c.height;
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        EXPECT_EQ(p.colours, 256u);
        EXPECT_EQ(p.pixels, pixels);
    }
}

// The image data is compressed, not stored: a picture of slow gradients is
// far smaller than its pixels.
TEST(CtlPng, ImageDataIsCompressed) {
    const size_t width = 1026, height = 100;
    std::vector<uint8_t> pixels(width * height);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i / 13);
    // 102600 pixels must fit in fewer than 10260 bytes, palette included.
    EXPECT_LT(png::indexed(width, height, pixels, std::vector<uint32_t>(256)).size(), pixels.size() / 10);
}
