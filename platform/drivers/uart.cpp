// UART 0 is the process's standard input and output, bytes unchanged. Tests
// capture the output and feed the input instead. The host has no second port.
// Output is held back in a ring and written in order by a writer thread of
// its own, so that a slow terminal holds up no firmware thread: a full piece
// at once, the rest as soon as a thread is about to wait (kernel::before_wait)
// and at the latest a moment after it was printed, whichever context printed
// it. At the end of the process the last bytes are written before it goes;
// at a crash too, from the signal handler.
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

#include "drivers/UART.h"
#include "platform/drivers/board_host.h"
#include "platform/host/dump_file.h"
#include "platform/host/kernel_host.h"
#include "platform/host/taps.h"

struct UART_Object {
    uint_least8_t index;
};

namespace {

using Steady = std::chrono::steady_clock;

constexpr uint64_t NS_PER_BYTE = 10ull * 1000000000ull / 115200;  // 10 bits a byte
constexpr size_t PIECE_BYTES = 16384;
// A writer that gets this far ahead of the terminal waits for it, as a full
// serial line would hold it up.
constexpr size_t HELD_MOST_BYTES = 16 * PIECE_BYTES;
// Room for what is held and for a piece on its way out of the same size.
constexpr size_t RING_BYTES = 2 * HELD_MOST_BYTES;
// Bytes printed together within this much real time go out in one write.
constexpr auto HELD_LONGEST = std::chrono::milliseconds(2);

// Who writes the ring out; a crash takes it for good.
enum Writing : int { IDLE, WRITING, CRASHED };

struct Console {
    std::mutex lock;
    std::condition_variable fed;
    bool capture = false;
    bool inputEnded = false;
    std::string output;
    std::string input;
    // Output written by the firmware and not yet to standard output: the
    // ring's bytes from tail to head, counted from the first byte printed.
    // [tail, taken) is on its way out. The positions are atomic for the
    // crash handler; they change under the lock.
    char ring[RING_BYTES];
    std::atomic<uint64_t> head{0}, tail{0};
    uint64_t taken = 0;
    Steady::time_point heldSince;  // of the first byte after `taken`
    std::atomic<int> writing{IDLE};
    std::condition_variable work;  // the writer's
    std::condition_variable room;  // a write ended: room in the ring, a turn to write
    bool due = false;  // what is held goes out whatever its size
    bool writerStarted = false;
};

// Never destroyed: detached threads may still print while the process exits.
Console& console() {
    static Console& c = *new Console;
    return c;
}

// The console once it writes to standard output: what a crash writes out.
std::atomic<Console*> gHeld{nullptr};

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

uint64_t untaken(const Console& c) { return c.head.load(std::memory_order_relaxed) - c.taken; }

// Lock held: writes up to `most` of what is held, one writer at a time, so
// that pieces keep their order.
void write_held(Console& c, std::unique_lock<std::mutex>& g, uint64_t most) {
    c.room.wait(g, [&] { return c.writing.load() != WRITING; });
    const uint64_t from = c.tail.load(std::memory_order_relaxed);
    const uint64_t to = from + std::min<uint64_t>(untaken(c), most);
    int idle = IDLE;
    if (to == from || !c.writing.compare_exchange_strong(idle, WRITING)) return;
    c.taken = to;
    if (untaken(c) == 0) c.due = false;
    g.unlock();
    // A console that takes no more (closed, full) loses the rest, as a
    // serial line without a listener does.
    for (uint64_t at = from; at < to;) {
        const size_t offset = at % RING_BYTES, n = std::min<uint64_t>(to - at, RING_BYTES - offset);
        if (!host::write_whole(STDOUT_FILENO, c.ring + offset, n)) break;
        at += n;
    }
    g.lock();
    c.tail.store(to, std::memory_order_release);
    c.writing.store(IDLE);
    c.room.notify_all();
}

// Writes each full piece, whatever is due and whatever has been held a
// moment, so that the firmware's threads never wait for the terminal.
[[noreturn]] void writer(Console& c) {
    std::unique_lock<std::mutex> g(c.lock);
    for (;;) {
        const uint64_t held = untaken(c);
        if (held == 0 || c.writing.load() == CRASHED) {
            c.work.wait(g);
        } else if (held >= PIECE_BYTES || c.due || Steady::now() >= c.heldSince + HELD_LONGEST) {
            write_held(c, g, HELD_MOST_BYTES);
        } else {
            c.work.wait_until(g, c.heldSince + HELD_LONGEST);
        }
    }
}

// Async-signal-safe: standard output taking nothing for this long is given up.
constexpr int CRASH_WAIT_MS = 1000;

void write_at_crash(Console& c) {
    // A write under way ends first, so that no byte goes out twice.
    for (int waited = 0; waited < CRASH_WAIT_MS; waited++) {
        int idle = IDLE;
        if (c.writing.compare_exchange_strong(idle, CRASHED) || idle == CRASHED) break;
        const struct timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
    c.writing.store(CRASHED);
    uint64_t at = c.tail.load(std::memory_order_acquire);
    const uint64_t to = c.head.load(std::memory_order_acquire);
    while (at < to) {
        struct pollfd out = {STDOUT_FILENO, POLLOUT, 0};
        const int ready = poll(&out, 1, CRASH_WAIT_MS);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || !(out.revents & POLLOUT)) return;
        // No more than a pipe takes at once when it has room at all.
        const size_t offset = at % RING_BYTES;
        const size_t n = std::min<uint64_t>({to - at, RING_BYTES - offset, 4096});
        const ssize_t written = write(STDOUT_FILENO, c.ring + offset, n);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        at += static_cast<uint64_t>(written);
    }
}

constexpr int FATAL_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction gBeforeFatal[std::size(FATAL_SIGNALS)];
std::atomic<bool> gCrashWritten{false};

// What is held goes out, the terminal gets its settings back, and the
// signal then takes the action it had before: a fault comes again as the
// instruction runs again, a sent signal is sent again.
void on_fatal(int sig, siginfo_t* info, void*) {
    const int saved = errno;
    Console* c = gHeld.load();
    if (c && !gCrashWritten.exchange(true)) write_at_crash(*c);
    host::uart_restore_terminal();
    for (size_t i = 0; i < std::size(FATAL_SIGNALS); i++)
        if (FATAL_SIGNALS[i] == sig) sigaction(sig, &gBeforeFatal[i], nullptr);
    if (info->si_code <= 0) raise(sig);
    errno = saved;
}

void write_held_at_crash() {
    struct sigaction a = {};
    a.sa_sigaction = on_fatal;
    a.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&a.sa_mask);
    for (size_t i = 0; i < std::size(FATAL_SIGNALS); i++) sigaction(FATAL_SIGNALS[i], &a, &gBeforeFatal[i]);
}

// Lock held, on the first byte for standard output.
void start_writer(Console& c) {
    c.writerStarted = true;
    std::thread(writer, std::ref(c)).detach();
    gHeld.store(&c);
    write_held_at_crash();
}

// Lock held: appends `bytes` to what is held, waiting while the terminal is
// too far behind.
void hold(Console& c, std::unique_lock<std::mutex>& g, const char* bytes, size_t size) {
    while (size > 0) {
        c.room.wait(g, [&] {
            return untaken(c) < HELD_MOST_BYTES && c.head.load(std::memory_order_relaxed) - c.tail.load() < RING_BYTES;
        });
        const uint64_t head = c.head.load(std::memory_order_relaxed), held = untaken(c);
        const size_t offset = head % RING_BYTES;
        const size_t n = std::min<uint64_t>({size, RING_BYTES - (head - c.tail.load()), RING_BYTES - offset});
        std::memcpy(c.ring + offset, bytes, n);
        c.head.store(head + n, std::memory_order_release);
        if (held == 0) c.heldSince = Steady::now();
        if (held == 0 || (held < PIECE_BYTES && held + n >= PIECE_BYTES)) c.work.notify_one();
        bytes += n;
        size -= n;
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
    if (untaken(c) == 0 || c.due) return;
    c.due = true;
    c.work.notify_one();
}

void uart_flush() {
    Console& c = console();
    std::unique_lock<std::mutex> g(c.lock);
    while (c.head.load(std::memory_order_relaxed) != c.tail.load(std::memory_order_relaxed) &&
           c.writing.load() != CRASHED)
        write_held(c, g, RING_BYTES);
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
            if (!c.writerStarted) start_writer(c);
            hold(c, g, static_cast<const char*>(buf), size);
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
