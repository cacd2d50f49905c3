// Modes that run the firmware inside this process: the kernel heap can only
// be read from inside, and Report is timed without a process boundary.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "bench/bench_node.h"
#include "platform/drivers/board_host.h"
#include "platform/host/kernel_host.h"
#include "node/threads.h"
#include "tests/support/broker.h"
#include "tests/support/node.h"
#include "tests/support/node_texts.h"
#include "tests/support/peer.h"
#include "tests/support/poll.h"
#include "uart_term/uart_term.h"

namespace bench {
namespace {

constexpr size_t HEAP_BYTES = 32768;
// The console line at 115200 baud, 8N1: ten bits a byte.
constexpr double LINE_BYTES_PER_S = 115200 / 10.0;
const char* const REALLOC_FAILED = "Could not reallocate memory\n\r";
// Printed by the publisher once the broker has completed a document's publish.
const char* const DOCUMENT_PUBLISHED = "\n\r CC3200 Publishes the following payload \n\r";

// Boots the node as sweepnode does, serves the example job and reads the heap.
int measure_heap(const e2e::Broker& broker) {
    host::Board board;
    board.nwp.brokerHost = "127.0.0.1";
    board.nwp.brokerPort = broker.port();
    e2e::LocalNode node(board);
    if (!node.error().empty()) return fail(node.error());
    e2e::Transcript& console = node.console();
    if (!console.wait_for(CYCLE_READY, WAIT_S)) return fail("node not ready:\n" + console.text());
    const size_t startUp = kernel::heap_high_water();
    const size_t idle = kernel::heap_used();

    e2e::Peer peer(broker.port());
    if (!peer.subscribe(node_texts::DATA_TOPIC)) return fail("peer cannot subscribe");
    const size_t cutBefore = console.count(REALLOC_FAILED);
    kernel::heap_reset_high_water();
    if (!peer.publish(node_texts::OWN_TOPIC, EXAMPLE_JOB)) return fail("job not published");
    if (!peer.next(node_texts::DATA_TOPIC, WAIT_S)) return fail("no document");
    // The publisher's last print of the job is the document itself.
    if (!console.wait_for(DOCUMENT_PUBLISHED, WAIT_S) || !console.wait_for("Data: ", WAIT_S))
        return fail("publish not completed");
    e2e::poll_until([&] { return kernel::heap_used() == idle; }, 5);
    const size_t job = kernel::heap_high_water();
    const size_t cut = console.count(REALLOC_FAILED) - cutBefore;

    size_t stacks = 0;
    for (const NodeThread& t : NODE_THREADS) stacks += t.stackSize;
    row("heap high-water, start-up to first cycle", format("%zu B", startUp), format("of %zu B", HEAP_BYTES));
    row("heap in use, idle cycle", format("%zu B", idle), format("of %zu B; thread stacks %zu B", HEAP_BYTES, stacks));
    row("heap high-water, example job", format("%zu B (%.0f %%)", job, 100.0 * job / HEAP_BYTES),
        format("of %zu B; %zu prints cut short by \"Could not reallocate memory\"", HEAP_BYTES, cut));
    row("heap in use after the job", format("%zu B", kernel::heap_used()), format("idle level %zu B", idle));
    return 0;
}

// Report of `calls` texts from `text(i)`; bytes per second of wall time
// and of kernel time.
template <typename Text>
void time_reports(int calls, Text text, double* wallRate, double* kernelRate) {
    uint64_t bytes = 0;
    const uint64_t k0 = kernel::now_us();
    const Clock::time_point w0 = Clock::now();
    for (int i = 0; i < calls; i++) bytes += text(i);
    *wallRate = bytes / seconds_since(w0);
    *kernelRate = bytes / ((kernel::now_us() - k0) / 1e6);
}

void console_rows() {
    double wall = 0, modelled = 0;
    auto stepLine = [](int i) { return Report("Target set:\t%d\n\r", 100 + i % 100); };
    time_reports(200000, stepLine, &wall, &modelled);
    row("console, short lines into a pipe", format("%.1f MB/s", wall / 1e6), "Report(\"Target set:\\t%d\\n\\r\")");

    std::string document;
    while (document.size() < 8640) document += "-86.7, ";
    auto documentLine = [&](int) { return Report("Data: %s\n\r", document.c_str()); };
    time_reports(2000, documentLine, &wall, &modelled);
    row("console, document-sized prints into a pipe", format("%.1f MB/s", wall / 1e6),
        format("%zu-byte texts, buffer grown to 16384", document.size() + 8));

    host::drivers::set_hw_timing(true);
    time_reports(2000, stepLine, &wall, &modelled);
    host::drivers::set_hw_timing(false);
    row("console with --hw-timing (modelled line)", format("%.0f B/s", modelled),
        format("115200 baud = %.0f B/s", LINE_BYTES_PER_S));
}

}  // namespace

int heap_mode() {
    int status;
    {
        e2e::Broker broker;
        status = broker.running() ? measure_heap(broker) : fail("no broker");
    }
    // The node's threads run for ever: leave without unwinding under them.
    std::fflush(gRows);
    _exit(status);
}

int console_mode() {
    // The rows keep the real standard output; the console gets a pipe that
    // a reader drains as fast as it can.
    gRows = fdopen(dup(STDOUT_FILENO), "w");
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return fail("no pipe");
    dup2(pipeFds[1], STDOUT_FILENO);
    close(pipeFds[1]);
    const int nothing = open("/dev/null", O_RDONLY);
    dup2(nothing, STDIN_FILENO);
    close(nothing);
    std::thread drain([fd = pipeFds[0]] {
        char buf[65536];
        while (read(fd, buf, sizeof buf) > 0) {
        }
        close(fd);
    });
    kernel::heap_set_capacity(HEAP_BYTES);
    InitTerm();
    console_rows();
    // What the console still holds goes into the pipe, not among the rows.
    host::uart_flush();
    // The pipe's last writer goes: the reader sees its end.
    dup2(fileno(gRows), STDOUT_FILENO);
    drain.join();
    return 0;
}

}  // namespace bench
