#include "host/base64.h"

#include <gtest/gtest.h>

#include <string>

TEST(Base64, EveryRemainderAndEveryByte) {
    struct Case { std::string in; const char* out; };
    for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                          Case{"foobar", "Zm9vYmFy"}, Case{std::string("\xff\x00\x80", 3), "/wCA"},
                          Case{"\xfb\xef\xbe", "++++"}, Case{"\xff\xff\xff", "////"}})
        EXPECT_EQ(base64::encode(c.in), c.out) << c.in;
}
