/*
 * Runs the UART terminal's output, line input and trimming on the host. Output is read back with
 * console(), which hands over what was printed since it was last asked, so a table's row must read
 * it before the next row prints. Input is queued with host::uart_feed_input() before GetCmd is
 * called. The heap tests compare the kernel's usage and high-water counters around a call, and
 * HeapLimit shrinks the capacity to make allocations fail.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "tests/support/console.h"
#include "platform/host/devices.h"
#include "platform/host/kernel_host.h"
#include "uart_term/uart_term.h"

namespace {

using UartTerm = ConsoleTest;

// Sets the heap's capacity for one test and gives the old one back.
struct HeapLimit {
    // Initialised before the constructor's body runs, so it holds the capacity from before the
    // change.
    size_t saved = kernel::heap_capacity();
    explicit HeapLimit(size_t capacity) { kernel::heap_set_capacity(capacity); }
    // Runs also when a failed assertion leaves the test early, so the limit does not reach the
    // next test.
    ~HeapLimit() { kernel::heap_set_capacity(saved); }
};

// What the kernel charges for a block of this size, so the expected peaks need not spell out its
// overhead.
size_t cost(size_t bytes) { return kernel::heap_block_cost(bytes); }

struct Growth {
    size_t length;
    // While growing, the old and the new buffer exist together, so a peak is the sum of two
    // blocks.
    size_t peak;  // heap bytes held at once while formatting
};

TEST_F(UartTerm, ReportGrowsItsBufferByDoubling) {
    // The buffer starts at 256 bytes and needs one for the terminator: 255 characters fit, 256
    // force a second block of 512. For 1100 it grows 256, 512, 1024, 2048, and the last pair is
    // the largest held at once.
    const Growth cases[] = {
        {6, cost(256)},
        {255, cost(256)},
        {256, cost(256) + cost(512)},
        {300, cost(256) + cost(512)},
        {1100, cost(1024) + cost(2048)},
    };
    for (const Growth& c : cases) {
        SCOPED_TRACE(c.length);
        // Two characters fewer, because the line end added next counts towards the length.
        std::string text(c.length - 2, 'x');
        text += "\n\r";
        size_t before = kernel::heap_used();
        // The mark only rises by itself, so without the reset a row would see the peak of an
        // earlier one.
        kernel::heap_reset_high_water();
        EXPECT_EQ(Report("%s", text.c_str()), (int)c.length);
        EXPECT_EQ(console(), text);
        EXPECT_EQ(kernel::heap_high_water() - before, c.peak);
        EXPECT_EQ(kernel::heap_used(), before);
    }
}

TEST_F(UartTerm, ReportCountsLineEndsAndArguments) {
    EXPECT_EQ(Report("Done\n\r"), 6);
    EXPECT_EQ(Report("reopen MQTT # %d  \r\n", 12), 20);
    EXPECT_EQ(console(), "Done\n\rreopen MQTT # 12  \r\n");
}

TEST_F(UartTerm, ReportOnAnExhaustedHeapPrintsNothing) {
    // The capacity equals what is already in use, so not even the first buffer can be had.
    HeapLimit full(kernel::heap_used());
    EXPECT_EQ(Report("Done\n\r"), -1);
    EXPECT_EQ(console(), "");
}

TEST_F(UartTerm, ReportThatCannotGrowPrintsTheTruncatedText) {
    size_t before = kernel::heap_used();
    std::string text(300, 'y');
    {
        // One byte less than both blocks need together: the first allocation succeeds and the
        // growth fails.
        HeapLimit onlyFirst(before + cost(256) + cost(512) - 1);
        EXPECT_EQ(Report("%s", text.c_str()), -1);
    }
    // The complaint comes first, then the 255 characters that fit in the first buffer beside its
    // terminator. The return value is still -1.
    EXPECT_EQ(console(), "Could not reallocate memory\n\r" + text.substr(0, 255));
    EXPECT_EQ(kernel::heap_used(), before);
}

TEST_F(UartTerm, MessageAndPutchWorkFromInterruptContext) {
    std::thread isr([] {
        kernel::enter_interrupt_context();
        Message("Clogged queue! :(\n\r");
        putch('=');
    });
    // Must come before console() is read, so that both writes are done.
    isr.join();
    EXPECT_EQ(console(), "Clogged queue! :(\n\r=");
}

struct Escape {
    const char* name;
    std::string text;
    // Counts bytes of the input, not of what is shown; TEXT_WHOLE means up to the terminator.
    int len;
    std::string shown;
};

// Text from outside: only what a terminal would act on changes, into \xNN.
TEST_F(UartTerm, ReportEscapedShowsWhatATerminalWouldActOn) {
    // A byte from 0x80 to 0x9F stays only as part of a complete, valid UTF-8 sequence that is not
    // itself a C1 control. Elsewhere it becomes \xNN, while lead bytes and bytes from 0xA0 up pass
    // unchanged. So the surrogate ed a0 80 keeps its first two bytes and shows \x80. A length of 2
    // cuts e2 82 ac before its end, which leaves 82 on its own and shows it as \x82.
    const Escape cases[] = {
        {"JSON", "{\"cmd\": \"scan\", \"nsamples\": 40}", TEXT_WHOLE, "{\"cmd\": \"scan\", \"nsamples\": 40}"},
        {"UTF-8 text", "Grüße – 東京 ¢ ÿ", TEXT_WHOLE, "Grüße – 東京 ¢ ÿ"},
        // Their later bytes lie in 0x80 to 0x9F: € ‚ U+D7FF U+E000 😀 U+10FFFF.
        {"sequences holding 0x80 to 0x9F", "\xe2\x82\xac \xe2\x80\x9a \xed\x9f\xbf \xee\x80\x80 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
         TEXT_WHOLE, "\xe2\x82\xac \xe2\x80\x9a \xed\x9f\xbf \xee\x80\x80 \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
        {"tab and line ends", "a\tb\nc\rd", TEXT_WHOLE, "a\tb\nc\rd"},
        {"title", "\x1b]0;owned\x07", TEXT_WHOLE, "\\x1B]0;owned\\x07"},
        {"clear and home", "\x1b[2J\x1b[H", TEXT_WHOLE, "\\x1B[2J\\x1B[H"},
        {"C1 CSI in UTF-8", "\xc2\x9b" "2J", TEXT_WHOLE, "\\xC2\\x9B2J"},
        {"no-break space after them", "a\xc2\xa0" "b", TEXT_WHOLE, "a\xc2\xa0" "b"},
        {"first and last C1", "\xc2\x80\xc2\x9f", TEXT_WHOLE, "\\xC2\\x80\\xC2\\x9F"},
        {"DEL", "a\x7f", TEXT_WHOLE, "a\\x7F"},
        {"other C0 controls", "\x01\x08\x0b\x0c\x1f", TEXT_WHOLE, "\\x01\\x08\\x0B\\x0C\\x1F"},
        {"lead byte without C1", "\xc2\x1b\xc2", TEXT_WHOLE, "\xc2\\x1B\xc2"},
        {"lone CSI", "\x9b" "6n", TEXT_WHOLE, "\\x9B6n"},
        {"lone first and last C1", "a\x80\x9f" "b", TEXT_WHOLE, "a\\x80\\x9Fb"},
        {"lone bytes above C1", "\xa0\xbf\xc0\xff", TEXT_WHOLE, "\xa0\xbf\xc0\xff"},
        {"cut sequence", "\xe2\x82" "x\xf0\x9f\x98", TEXT_WHOLE, "\xe2\\x82x\xf0\\x9F\\x98"},
        {"overlong C1", "\xc1\x9b\xe0\x82\x9b", TEXT_WHOLE, "\xc1\\x9B\xe0\\x82\\x9B"},
        {"surrogate", "\xed\xa0\x80", TEXT_WHOLE, "\xed\xa0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", TEXT_WHOLE, "\xf4\\x90\\x80\\x80"},
        {"empty", "", TEXT_WHOLE, ""},
        {"length before a control", "40\x1b]0;x", 2, "40"},
        {"length after a control", "40\x1b]0;x, ", 6, "40\\x1B]0;"},
        {"length cuts a sequence", "\xe2\x82\xac", 2, "\xe2\\x82"},
        {"length past the terminator", "ab", 9, "ab"},
        {"length zero", "\x1b", 0, ""},
    };
    for (const Escape& c : cases) {
        SCOPED_TRACE(c.name);
        // The terminator ends the text even when the length goes further, as in the row with
        // length 9.
        ReportEscaped("PAYLOAD: ", c.text.c_str(), c.len, "\t10\n\r");
        EXPECT_EQ(console(), "PAYLOAD: " + c.shown + "\t10\n\r");
    }
}

TEST_F(UartTerm, ReportEscapedShowsAnyLengthWithoutHeap) {
    std::string text = "x";
    std::string shown = "x";
    // Each round adds 4 bytes and shows 10, so 4001 bytes come out as 10001.
    for (int i = 0; i < 1000; i++) {
        text += "\x1b[m\x9b";
        shown += "\\x1B[m\\x9B";
    }
    size_t before = kernel::heap_used();
    kernel::heap_reset_high_water();
    ReportEscaped("TOPIC: ", text.c_str(), TEXT_WHOLE, "\n\r");
    EXPECT_EQ(console(), "TOPIC: " + shown + "\n\r");
    EXPECT_EQ(kernel::heap_high_water(), before);
}

struct Line {
    const char* name;
    std::string input;
    // Includes the terminator, so 8 leaves room for seven characters.
    unsigned capacity;
    int result;
    std::string stored;  // checked when the result is not negative
    std::string echo;
};

TEST_F(UartTerm, GetCmdEchoesAndEditsOneLine) {
    // Backspace wipes a letter with back, space, back; on an empty line the last of these is a
    // bell. The eighth letter is echoed before it is found not to fit, so the overflow row shows h
    // but not Z. With capacity 0 nothing is echoed.
    const Line cases[] = {
        {"three letters", "abc\r", 8, 3, "abc", "abc\r"},
        {"lone line feed", "abc\n", 8, 3, "abc", "abc\n"},
        {"backspace on empty line", "\bab\r", 8, 2, "ab", "\b \aab\r"},
        {"backspace drops a letter", "ab\bc\r", 8, 2, "ac", "ab\b \bc\r"},
        {"delete is stored", "a\x7f\r", 8, 2, "a\x7f", "a\x7f\r"},
        {"seven letters fit", "abcdefg\r", 8, 7, "abcdefg", "abcdefg\r"},
        {"eight letters overflow", "abcdefghZ", 8, -1, "", "abcdefgh"},
        {"empty line", "\r", 8, 0, "", "\r"},
        {"no room at all", "a", 0, -1, "", ""},
    };
    for (const Line& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[16];
        // Filled with a visible character, so a missing terminator would show up in the
        // comparison.
        memset(buffer, '#', sizeof(buffer));
        host::uart_feed_input(c.input);
        EXPECT_EQ(GetCmd(buffer, c.capacity), c.result);
        if (c.result >= 0) {
            EXPECT_EQ(std::string(buffer), c.stored);
        }
        EXPECT_EQ(console(), c.echo);
    }
}

// The return alone ends the first line. The line feed stays queued and ends the next line at once,
// so that call gives an empty text and length 0.
TEST_F(UartTerm, GetCmdLeavesTheLineFeedAfterACarriageReturn) {
    char buffer[8];
    host::uart_feed_input("ok\r\n");
    EXPECT_EQ(GetCmd(buffer, sizeof(buffer)), 2);
    EXPECT_EQ(GetCmd(buffer, sizeof(buffer)), 0);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(console(), "ok\r\n");
}

struct Trim {
    std::string input;
    std::string output;
    int length;
};

TEST(TrimSpace, RemovesOnlyOuterSpaces) {
    // Only the space character is trimmed. A tab or line end at the edge stays and also shields
    // the spaces behind it, so "\t a \n" keeps all 5 characters.
    const Trim cases[] = {
        {"  hello  ", "hello", 5}, {"    ", "", 0},         {"a\tb ", "a\tb", 3},
        {"", "", 0},               {" ", "", 0},            {"x", "x", 1},
        {" x", "x", 1},            {"a b", "a b", 3},       {"\t a \n", "\t a \n", 5},
    };
    for (const Trim& c : cases) {
        SCOPED_TRACE("'" + c.input + "'");
        // A writable copy, as TrimSpace changes the text in place. The longest input, 9
        // characters, fits with its terminator.
        char buffer[16];
        strcpy(buffer, c.input.c_str());
        EXPECT_EQ(TrimSpace(buffer), c.length);
        EXPECT_EQ(std::string(buffer), c.output);
    }
}

}  // namespace
