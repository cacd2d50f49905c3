/*
 * Boots the node inside the test process and turns its console output and kernel counters into
 * conditions a test can wait for. Rig brings up the broker first, because the node needs its port,
 * then starts the node and blocks until the first cycle serves. Waiting is polling in the calling
 * thread, and Console pulls in new UART output only when one of its methods runs.
 */
#include "tests/e2e/soak_node.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "host/boot.h"
#include "host/devices.h"
#include "host/kernel_host.h"
#include "node/threads.h"
#include "node/work_queue.h"

namespace soak {

const char* const SERVING = ".\r\n";
// The main thread's dots may fall between the broker start's lines, never
// inside one.
const char* const SUBSCRIBED_LAST = "Client subscribed on skarvel/placeholder\n\r,";
// One reading takes four samples: 4096 here makes 1024 readings, and 40 below makes 10.
const char* const LONG_SCAN = "{\"command\": \"scan\", \"nsamples\": 4096, \"fmin\": 100000000, \"fmax\": 1000000000}";
const char* const SHORT_SCAN = "{\"command\": \"scan\", \"nsamples\": 40, \"fmin\": 100000000, \"fmax\": 101000000}";

// The condition is tested before the clock, so one that already holds succeeds even with zero
// seconds. The limit is real time, not scaled by TIME_SCALE.
bool poll_until(const std::function<bool()>& done, double seconds) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

namespace {

// The node as sweepnode starts it; this process takes no signals.
void start_node(uint16_t brokerPort) {
    host::Board board;
    board.kernel.timeScale = TIME_SCALE;
    board.nwp.brokerHost = "127.0.0.1";
    board.nwp.brokerPort = brokerPort;
    std::string error;
    // ASSERT_TRUE returns from its function, which must be void, so it could not stand in Rig's
    // constructor.
    ASSERT_TRUE(host::boot(board, &error)) << error << " (run the cases one by one, as CTest does)";
}

}  // namespace

void Console::take() { text_ += host::uart_take_output(); }

bool Console::wait_for(const std::string& text, double seconds) {
    size_t at = std::string::npos;
    bool seen = poll_until(
        [&] {
            take();
            at = text_.find(text, cursor_);
            return at != std::string::npos;
        },
        seconds);
    // Successive waits therefore match in order; after a timeout the cursor stays put.
    if (seen) cursor_ = at + text.size();
    return seen;
}

// Resumes where the last count of the same text stopped, independent of the cursor. With 10
// characters gathered and a 3-character text, the next scan starts at 8, the first place a cut
// match could begin. The text must not be empty, since the scan advances by its length.
size_t Console::count(const std::string& text) {
    take();
    Tally& t = tallies_[text];
    for (size_t at = text_.find(text, t.scanned); at != std::string::npos; at = text_.find(text, t.scanned)) {
        t.n++;
        t.scanned = at + text.size();
    }
    // A text cut at the end of what has arrived is counted next time.
    if (text_.size() >= text.size()) t.scanned = std::max(t.scanned, text_.size() - text.size() + 1);
    return t.n;
}

std::string Console::tail(size_t bytes) {
    take();
    // What came after the last text waited for is what a failure is about.
    const size_t from = cursor_ > bytes / 4 ? cursor_ - bytes / 4 : 0;
    const std::string since = text_.substr(from);
    if (since.size() <= bytes) return since;
    // With the default 6000, the first and last 3000 bytes are kept.
    return since.substr(0, bytes / 2) + "\n[...]\n" + since.substr(since.size() - bytes / 2);
}

// The order matters: dots printed before the last subscription are skipped.
bool wait_serving(Console& console) { return console.wait_for(SUBSCRIBED_LAST) && console.wait_for(SERVING); }

Rig::Rig() {
    EXPECT_TRUE(broker.running());
    start_node(broker.port());
    EXPECT_TRUE(wait_serving(console)) << console.tail();
}

size_t idle_heap() {
    size_t stacks = 0;
    for (const NodeThread& t : NODE_THREADS) stacks += kernel::heap_block_cost(t.stackSize);
    // The one-byte block is the main thread's wake-up queue.
    return stacks + kernel::heap_block_cost(WORK_QUEUE_DEPTH * sizeof(msgQueue)) + kernel::heap_block_cost(1);
}

testing::AssertionResult left_clean(bool receiveLoop) {
    const int threads = receiveLoop ? 4 : 3;
    const size_t heap =
        idle_heap() - (receiveLoop ? 0 : kernel::heap_block_cost(NODE_THREADS[RECEIVE_LOOP_THREAD].stackSize));
    // A timed announce may be on its way through the queue and the heap.
    const bool threadsLeft = poll_until([&] { return kernel::threads_alive() == threads; });
    const bool queueEmpty = poll_until([] { return kernel::queue_depth("g_PBQueue") == 0; });
    const bool heapIdle = poll_until([&] { return kernel::heap_used() == heap; });
    if (threadsLeft && kernel::timers_alive() == 1 && queueEmpty && heapIdle) return testing::AssertionSuccess();
    // The counters are read again here, so they may differ from the values that failed.
    return testing::AssertionFailure() << "threads " << kernel::threads_alive() << " (" << threads << "), timers "
                                       << kernel::timers_alive() << " (1), queued "
                                       << kernel::queue_depth("g_PBQueue") << " (0), heap " << kernel::heap_used()
                                       << " (" << heap << ")";
}

}  // namespace soak
