// UART 0 is the process's standard input and output, bytes unchanged. Tests
// capture the output and feed the input instead. The host has no second port.
// Output is held back and written in order by a writer thread of its own, so
// that a slow terminal holds up no firmware thread: a full piece at once, the
// rest as soon as a thread is about to wait (kernel::before_wait), so that
// nothing printed before a wait is still held during it. At the end of the
// process the last bytes are written before it goes.
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "drivers/UART.h"
#include "drivers/board_host.h"
#include "host/dump_file.h"
#include "host/kernel_host.h"
#include "host/taps.h"

struct UART_Object {
    uint_least8_t index;
};

namespace {

constexpr uint64_t NS_PER_BYTE = 10ull * 1000000000ull / 115200;  // 10 bits a byte
constexpr size_t PIECE_BYTES = 16384;
// A writer that gets this far ahead of the terminal waits for it, as a full
// serial line would hold it up.
constexpr size_t HELD_MOST_BYTES = 16 * PIECE_BYTES;

struct Console {
    std::mutex lock;
    std::condition_variable fed;
    bool capture = false;
    bool inputEnded = false;
    std::string output;
    std::string input;
    // Output written by the firmware and not yet to standard output.
    std::condition_variable pieces;
    std::string held;
    bool due = false;  // what is held goes out whatever its size
    bool writing = false;
    bool writerStarted = false;
};

// Never destroyed: detached threads may still print while the process exits.
Console& console() {
    static Console& c = *new Console;
    return c;
}

UART_Object gConsolePort = {0};
host::drivers::DeviceTime gLine;

struct termios gSavedTerminal;
std::atomic<bool> gTerminalRaw{false};

// Raw, without echo, so the firmware's own echo and editing is what the
// operator sees. Signals stay on: Ctrl-C still ends the node.
void make_terminal_raw() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &gSavedTerminal) != 0) return;
    struct termios raw = gSavedTerminal;
    raw.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    raw.c_oflag &= ~OPOST;
    raw.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
    raw.c_cflag = (raw.c_cflag & ~(CSIZE | PARENB)) | CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
    gTerminalRaw.store(true);
    std::atexit(host::uart_restore_terminal);
}

// Lock held: writes what is held, one writer at a time, so pieces keep
// their order.
void write_held(Console& c, std::unique_lock<std::mutex>& g) {
    c.pieces.wait(g, [&] { return !c.writing; });
    if (c.held.empty()) return;
    c.writing = true;
    c.due = false;
    std::string piece;
    piece.swap(c.held);
    g.unlock();
    // A console that takes no more (closed, full) loses the rest, as a
    // serial line without a listener does.
    host::write_whole(STDOUT_FILENO, piece.data(), piece.size());
    g.lock();
    c.writing = false;
    c.pieces.notify_all();
}

// Writes each full piece and whatever is due, so that the firmware's threads
// never wait for the terminal.
[[noreturn]] void writer(Console& c) {
    std::unique_lock<std::mutex> g(c.lock);
    for (;;) {
        c.pieces.wait(g, [&] { return c.held.size() >= PIECE_BYTES || (c.due && !c.held.empty()); });
        write_held(c, g);
    }
}

void flush_at_exit() { host::uart_flush(); }

// Fed bytes wake a reader that waits on standard input.
int fed_signal() {
    static int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    return fd;
}

// One byte of standard input: 1 with the byte, 0 at its end, -1 when fed
// bytes arrived first or the wait was interrupted.
ssize_t read_stdin(char* b) {
    struct pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {fed_signal(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) return -1;
    if (fds[1].revents & POLLIN) {
        uint64_t count;
        [[maybe_unused]] ssize_t n = read(fed_signal(), &count, sizeof(count));
        return -1;
    }
    ssize_t n = read(STDIN_FILENO, b, 1);
    if (n < 0 && errno == EINTR) return -1;
    return n < 0 ? 0 : n;
}

// Fed bytes first, then standard input; at the end of both, waits for ever.
char read_byte() {
    Console& c = console();
    std::unique_lock<std::mutex> g(c.lock);
    for (bool settled = false;;) {
        if (!c.input.empty()) {
            char b = c.input.front();
            c.input.erase(0, 1);
            return b;
        }
        // A prompt is on the terminal before the operator is waited for.
        if (kernel::settled_first(g, &settled)) continue;
        if (c.capture || c.inputEnded) {
            c.fed.wait(g);
            continue;
        }
        g.unlock();
        char b;
        ssize_t n = read_stdin(&b);
        g.lock();
        if (n == 1) return b;
        if (n == 0) c.inputEnded = true;
    }
}

}  // namespace

namespace host {

void uart_hand_over() {
    Console& c = console();
    std::lock_guard<std::mutex> g(c.lock);
    if (c.held.empty() || c.due) return;
    c.due = true;
    c.pieces.notify_all();
}

void uart_flush() {
    Console& c = console();
    std::unique_lock<std::mutex> g(c.lock);
    if (!c.held.empty() || c.writing) write_held(c, g);
}

std::atomic<ConsoleTap> console_tap{nullptr};

void uart_restore_terminal() {
    if (gTerminalRaw.exchange(false)) tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
}

void uart_capture(bool on) {
    Console& c = console();
    std::lock_guard<std::mutex> g(c.lock);
    c.capture = on;
    c.fed.notify_all();
}

std::string uart_take_output() {
    Console& c = console();
    std::lock_guard<std::mutex> g(c.lock);
    std::string out;
    out.swap(c.output);
    return out;
}

void uart_feed_input(const std::string& bytes) {
    Console& c = console();
    std::lock_guard<std::mutex> g(c.lock);
    c.input += bytes;
    c.fed.notify_all();
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(fed_signal(), &one, sizeof(one));
}

}  // namespace host

void UART_init(void) {}

void UART_Params_init(UART_Params* params) {
    *params = {};
    params->readMode = UART_MODE_BLOCKING;
    params->writeMode = UART_MODE_BLOCKING;
    params->readTimeout = UART_WAIT_FOREVER;
    params->writeTimeout = UART_WAIT_FOREVER;
    params->readReturnMode = UART_RETURN_NEWLINE;
    params->readDataMode = UART_DATA_TEXT;
    params->writeDataMode = UART_DATA_TEXT;
    params->readEcho = UART_ECHO_ON;
    params->baudRate = 115200;
    params->dataLength = UART_LEN_8;
    params->stopBits = UART_STOP_ONE;
    params->parityType = UART_PAR_NONE;
}

// The host port passes bytes unchanged and never echoes: other settings are
// refused rather than silently ignored.
UART_Handle UART_open(uint_least8_t index, UART_Params* params) {
    UART_Params defaults;
    if (!params) {
        UART_Params_init(&defaults);
        params = &defaults;
    }
    if (index != 0 || params->readDataMode != UART_DATA_BINARY ||
        params->writeDataMode != UART_DATA_BINARY || params->readEcho != UART_ECHO_OFF) {
        return nullptr;
    }
    Console& c = console();
    std::lock_guard<std::mutex> g(c.lock);
    if (!c.capture && !gTerminalRaw.load()) make_terminal_raw();
    static const bool flushesAtExit = std::atexit(flush_at_exit) == 0;
    (void)flushesAtExit;
    return &gConsolePort;
}

int_fast16_t UART_control(UART_Handle handle, uint_fast16_t cmd, void*) {
    if (!handle) return -1;
    return cmd == UART_CMD_RXDISABLE ? 0 : -1;
}

int_fast32_t UART_writePolling(UART_Handle handle, const void* buf, size_t size) {
    if (!handle) return -1;
    {
        Console& c = console();
        std::unique_lock<std::mutex> g(c.lock);
        if (c.capture) {
            c.output.append(static_cast<const char*>(buf), size);
        } else {
            if (!c.writerStarted) {
                c.writerStarted = true;
                std::thread(writer, std::ref(c)).detach();
            }
            c.pieces.wait(g, [&] { return c.held.size() < HELD_MOST_BYTES; });
            c.held.append(static_cast<const char*>(buf), size);
            if (c.held.size() >= PIECE_BYTES && c.held.size() - size < PIECE_BYTES) c.pieces.notify_all();
        }
        // Under the console's lock: the tap sees the bytes in the order written.
        if (host::ConsoleTap tap = host::console_tap.load(std::memory_order_relaxed))
            tap(static_cast<const char*>(buf), size);
    }
    host::drivers::hw_delay(gLine, size * NS_PER_BYTE);
    return static_cast<int_fast32_t>(size);
}

int_fast32_t UART_readPolling(UART_Handle handle, void* buf, size_t size) {
    if (!handle) return -1;
    char* bytes = static_cast<char*>(buf);
    for (size_t i = 0; i < size; i++) bytes[i] = read_byte();
    return static_cast<int_fast32_t>(size);
}
