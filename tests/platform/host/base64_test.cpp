/*
 * Checks the base64 encoder against fixed texts, then the decoder against the encoder and against
 * input with stray or too few digits.
 */
#include "platform/host/base64.h"

#include <gtest/gtest.h>

#include <string>

TEST(Base64, EveryRemainderAndEveryByte) {
    struct Case { std::string in; const char* out; };
    // One, two and three bytes give two, one and no padding signs. The explicit length keeps the
    // zero byte in the string, and the last two rows consist solely of digits 62 and 63.
    for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                          Case{"foobar", "Zm9vYmFy"}, Case{std::string("\xff\x00\x80", 3), "/wCA"},
                          Case{"\xfb\xef\xbe", "++++"}, Case{"\xff\xff\xff", "////"}})
        EXPECT_EQ(base64::encode(c.in), c.out) << c.in;
}

// What encode writes reads back; what is not a digit is passed over.
TEST(Base64, DecodesWhatItEncodesAndSkipsTheRest) {
    std::string every;
    for (int b = 0; b < 256; b++) every += char(b);
    // Lengths 0 to 3 cover each remainder; 256 takes in every byte value and leaves a remainder of
    // 1.
    for (size_t n : {size_t(0), size_t(1), size_t(2), size_t(3), size_t(256)})
        EXPECT_EQ(base64::decode(base64::encode(every.substr(0, n))), every.substr(0, n)) << n;
    EXPECT_EQ(base64::decode("Zm9v\r\nYmFy"), "foobar");
    EXPECT_EQ(base64::decode("Zg=="), "f");
    // One digit carries 6 bits, too few for a byte, so nothing comes out.
    EXPECT_EQ(base64::decode("Z"), "");
}
