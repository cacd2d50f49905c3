#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/host/devices.h"
#include "platform/host/kernel_host.h"
#include "platform/drivers/board_host.h"
#include "tests/support/console.h"
#include "tests/support/process.h"
#include "tests/support/transcript.h"
#include "drivers/GPIO.h"
#include "drivers/UART.h"
#include "platform/host/kernel_api.h"

namespace {

using Uart = ConsoleTest;

UART_Params console_params() {
    UART_Params p;
    UART_Params_init(&p);
    p.readReturnMode = UART_RETURN_FULL;
    p.readDataMode = UART_DATA_BINARY;
    p.writeDataMode = UART_DATA_BINARY;
    p.readEcho = UART_ECHO_OFF;
    return p;
}

TEST_F(Uart, BytesPassUnchangedBothWays) {
    UART_Params p = console_params();
    UART_Handle uart = UART_open(0, &p);
    ASSERT_NE(uart, nullptr);
    const std::string bytes("a\n\r\r\n\0\x7f\xff", 8);
    EXPECT_EQ(UART_writePolling(uart, bytes.data(), bytes.size()), 8);
    EXPECT_EQ(console(), bytes);
    host::uart_feed_input(bytes);
    char in[8];
    EXPECT_EQ(UART_readPolling(uart, in, sizeof(in)), 8);
    EXPECT_EQ(std::string(in, 8), bytes);
    EXPECT_EQ(UART_control(uart, UART_CMD_RXDISABLE, nullptr), 0);
}

TEST_F(Uart, OpenRefusesTranslationEchoAndOtherPorts) {
    const struct {
        const char* name;
        uint_least8_t index;
        void (*change)(UART_Params&);
    } cases[] = {
        {"second port", 1, [](UART_Params&) {}},
        {"text reads", 0, [](UART_Params& p) { p.readDataMode = UART_DATA_TEXT; }},
        {"text writes", 0, [](UART_Params& p) { p.writeDataMode = UART_DATA_TEXT; }},
        {"echo", 0, [](UART_Params& p) { p.readEcho = UART_ECHO_ON; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UART_Params p = console_params();
        c.change(p);
        EXPECT_EQ(UART_open(c.index, &p), nullptr);
    }
    EXPECT_EQ(UART_open(0, nullptr), nullptr) << "the defaults translate and echo";
}

// 10 bits a byte at 115200 baud: 1152 bytes take 100 ms.
TEST_F(Uart, HwTimingTakesTheLinesTime) {
    UART_Params p = console_params();
    UART_Handle uart = UART_open(0, &p);
    host::drivers::set_hw_timing(true);
    std::string text(1152, 'x');
    uint64_t start = kernel::now_us();
    UART_writePolling(uart, text.data(), text.size());
    uint64_t us = kernel::now_us() - start;
    host::drivers::set_hw_timing(false);
    EXPECT_GE(us, 99000u);
    EXPECT_EQ(console(), text);
}

// Standard input and output as pipes of the test's own, for the console's
// real path (no capture); standard output read from the start or later.
class ConsolePipes {
public:
    explicit ConsolePipes(bool reading = true) {
        int out[2], in[2];
        EXPECT_EQ(pipe(out), 0);
        EXPECT_EQ(pipe(in), 0);
        readEnd_ = out[0];
        if (reading) start_reading();
        input_ = in[1];
        savedOut_ = dup(STDOUT_FILENO);
        savedIn_ = dup(STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(in[0], STDIN_FILENO);
        close(out[1]);
        close(in[0]);
        host::uart_capture(false);
    }
    ~ConsolePipes() {
        if (!output_) start_reading();
        host::uart_capture(true);
        // The pipe's last writer goes: the capture sees its end.
        dup2(savedOut_, STDOUT_FILENO);
        dup2(savedIn_, STDIN_FILENO);
        for (int fd : {savedOut_, savedIn_, input_}) close(fd);
    }
    // Waits until `text` comes on standard output after the text waited for last.
    bool wait_for(const std::string& text, double seconds) { return output_->wait_for(text, seconds); }
    void type(char c) { EXPECT_EQ(write(input_, &c, 1), 1); }
    void start_reading() { output_ = std::make_unique<e2e::Capture>(readEnd_); }

private:
    std::unique_ptr<e2e::Capture> output_;
    int readEnd_, input_, savedOut_, savedIn_;
};

// Output is held back to be written in large pieces, but never while the
// writer waits: a line written just before a wait is on standard output
// during the wait, which here only ends once the line has been seen.
TEST_F(Uart, HeldBytesGoOutWhileTheWriterWaits) {
    UART_Params p = console_params();
    UART_Handle uart = UART_open(0, &p);
    ConsolePipes pipes;
    const struct {
        const char* name;
        std::function<void(std::function<void()> seen)> wait;
    } waits[] = {
        {"a kernel wait",
         [](std::function<void()> seen) {
             mq_attr attr = {0, 1, 1, 0};
             mqd_t queue = mq_open("uart_test_wait", O_CREAT | O_RDWR, 0, &attr);
             ASSERT_NE(queue, (mqd_t)-1);
             std::thread peer([&] {
                 seen();
                 struct timespec now;
                 kernel_clock_gettime(CLOCK_REALTIME, &now);
                 EXPECT_EQ(mq_timedsend(queue, "x", 1, 0, &now), 0);
             });
             struct timespec deadline;
             kernel_clock_gettime(CLOCK_REALTIME, &deadline);
             deadline.tv_sec += 60;
             char got;
             EXPECT_EQ(mq_timedreceive(queue, &got, 1, nullptr, &deadline), 1);
             peer.join();
             mq_close(queue);
         }},
        {"the operator's input",
         [&](std::function<void()> seen) {
             std::thread peer([&] {
                 seen();
                 pipes.type('\r');
             });
             char typed = 0;
             EXPECT_EQ(UART_readPolling(uart, &typed, 1), 1);
             EXPECT_EQ(typed, '\r');
             peer.join();
         }},
    };
    for (const auto& w : waits) {
        SCOPED_TRACE(w.name);
        const std::string line = std::string("Before ") + w.name + "\n\r";
        UART_writePolling(uart, line.data(), line.size());
        w.wait([&] { EXPECT_TRUE(pipes.wait_for(line, 60)); });
    }
}

// A terminal that takes nothing holds up the thread printing once the
// console holds a few pieces, instead of the console holding ever more; and
// nothing is lost once it takes them.
TEST_F(Uart, AStalledTerminalHoldsUpThePrinterAndLosesNothing) {
    UART_Params p = console_params();
    UART_Handle uart = UART_open(0, &p);
    ConsolePipes pipes(false);
    std::string text;
    for (int i = 0; text.size() < (2u << 20); i++) text += "line " + std::to_string(i) + "\n\r";
    std::atomic<size_t> printed{0};
    std::thread printer([&] {
        for (size_t at = 0; at < text.size(); at += 1000) {
            const size_t n = std::min<size_t>(1000, text.size() - at);
            UART_writePolling(uart, text.data() + at, n);
            printed += n;
        }
    });
    for (size_t before = SIZE_MAX; printed.load() != before;) {
        before = printed.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_LT(printed.load(), text.size()) << "the console held all of it";
    pipes.start_reading();
    printer.join();
    host::uart_hand_over();  // as the printer's next wait would
    EXPECT_TRUE(pipes.wait_for(text, 60));
}

// What a handler prints: the interrupt and clock contexts never wait.
UART_Handle gHandlerUart;
std::atomic<const char*> gHandlerLine{nullptr};

void print_handler_line() {
    const char* line = gHandlerLine.load();
    UART_writePolling(gHandlerUart, line, std::strlen(line));
}

// A line printed where no wait follows is on standard output a moment
// later all the same: nothing here waits but the test, on the pipe.
TEST_F(Uart, ALineWithNoWaitAfterItGoesOut) {
    UART_Params p = console_params();
    gHandlerUart = UART_open(0, &p);
    ConsolePipes pipes;
    const struct {
        const char* line;
        std::function<void()> print;
        std::function<void()> end;
    } contexts[] = {
        {"Clogged queue! :(\n\r",
         [] {
             GPIO_init();
             GPIO_setCallback(0, [](uint_least8_t) { print_handler_line(); });
             GPIO_enableInt(0);
             host::gpio_press(0);
         },
         [] {
             GPIO_disableInt(0);
             GPIO_setCallback(0, nullptr);
         }},
        {"Queue is full...\n\r",
         [] {
             static timer_t timer;
             struct sigevent event = {};
             event.sigev_notify = SIGEV_THREAD;
             event.sigev_notify_function = [](sigval) { print_handler_line(); };
             ASSERT_EQ(kernel_timer_create(CLOCK_REALTIME, &event, &timer), 0);
             const struct itimerspec once = {{0, 0}, {0, 1000000}};
             ASSERT_EQ(kernel_timer_settime(timer, 0, &once, nullptr), 0);
         },
         [] {}},
        {"A thread that goes on\n\r", [] { print_handler_line(); }, [] {}},
    };
    for (const auto& c : contexts) {
        SCOPED_TRACE(c.line);
        gHandlerLine.store(c.line);
        c.print();
        EXPECT_TRUE(pipes.wait_for(c.line, 60));
        c.end();
    }
}

// A crash writes out what the console holds before the process dies of it.
// The test runs itself as the crashing process.
TEST_F(Uart, ACrashLosesNothingPrinted) {
    const char* const CHILD = "UART_TEST_CRASHES";
    std::string text;
    for (int i = 0; text.size() < 3 * 16384 + 1000; i++) text += "Report " + std::to_string(i) + " before the crash\n\r";
    if (getenv(CHILD)) {
        const rlimit noCore = {0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        host::uart_capture(false);
        UART_Params p = console_params();
        UART_Handle uart = UART_open(0, &p);
        for (size_t at = 0; at < text.size(); at += 100)
            UART_writePolling(uart, text.data() + at, std::min<size_t>(100, text.size() - at));
        abort();
    }
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    e2e::ProgramResult r =
        e2e::Process({"/proc/self/exe", "--gtest_filter=Uart." + name, "--gtest_color=no"}, {std::string(CHILD) + "=1"})
            .finish(60);
    EXPECT_EQ(r.status, 128 + SIGABRT) << r.err;
    const std::string run = "[ RUN      ] Uart." + name + "\n";
    const size_t from = r.out.find(run);
    ASSERT_NE(from, std::string::npos) << r.out;
    const std::string written = r.out.substr(from + run.size());
    EXPECT_TRUE(written == text) << written.size() << " of " << text.size() << " bytes, ending \""
                                 << written.substr(written.size() - std::min<size_t>(written.size(), 60)) << '"';
}

}  // namespace
