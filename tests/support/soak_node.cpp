#include "tests/support/soak_node.h"

#include "platform/host/kernel_host.h"
#include "node/threads.h"
#include "node/work_queue.h"

namespace soak {

// The main thread's dots may fall between the broker start's lines, never
// inside one.
const char* const SUBSCRIBED_LAST = "Client subscribed on skarvel/placeholder\n\r,";
const char* const LONG_SCAN = "{\"command\": \"scan\", \"nsamples\": 4096, \"fmin\": 100000000, \"fmax\": 1000000000}";
const char* const SHORT_SCAN = "{\"command\": \"scan\", \"nsamples\": 40, \"fmin\": 100000000, \"fmax\": 101000000}";

namespace {

// The node as sweepnode boots it, on this process's broker.
host::Board board_for(const e2e::Broker& broker) {
    host::Board board;
    board.kernel.timeScale = TIME_SCALE;
    board.nwp.brokerHost = "127.0.0.1";
    board.nwp.brokerPort = broker.port();
    return board;
}

}  // namespace

bool wait_serving(Console& console) {
    return console.wait_for(SUBSCRIBED_LAST, WAIT_S) && console.wait_for(SERVING, WAIT_S);
}

Rig::Rig() : node(board_for(broker)), console(node.console()) {
    EXPECT_TRUE(broker.running());
    EXPECT_EQ(node.error(), "") << "run the cases one by one, as CTest does";
    EXPECT_TRUE(wait_serving(console)) << console.tail();
}

size_t idle_heap() {
    size_t stacks = 0;
    for (const NodeThread& t : NODE_THREADS) stacks += kernel::heap_block_cost(t.stackSize);
    return stacks + kernel::heap_block_cost(WORK_QUEUE_DEPTH * sizeof(msgQueue)) + kernel::heap_block_cost(1);
}

testing::AssertionResult left_clean(bool receiveLoop) {
    const int threads = receiveLoop ? 4 : 3;
    const size_t heap =
        idle_heap() - (receiveLoop ? 0 : kernel::heap_block_cost(NODE_THREADS[RECEIVE_LOOP_THREAD].stackSize));
    // A timed announce may be on its way through the queue and the heap.
    const bool threadsLeft = e2e::poll_until([&] { return kernel::threads_alive() == threads; }, WAIT_S);
    const bool queueEmpty = e2e::poll_until([] { return kernel::queue_depth("g_PBQueue") == 0; }, WAIT_S);
    const bool heapIdle = e2e::poll_until([&] { return kernel::heap_used() == heap; }, WAIT_S);
    if (threadsLeft && kernel::timers_alive() == 1 && queueEmpty && heapIdle) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "threads " << kernel::threads_alive() << " (" << threads << "), timers "
                                       << kernel::timers_alive() << " (1), queued "
                                       << kernel::queue_depth("g_PBQueue") << " (0), heap " << kernel::heap_used()
                                       << " (" << heap << ")";
}

}  // namespace soak
