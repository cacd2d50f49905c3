// The node for tests and benchmarks: the real sweepnode program, or the
// whole node inside this process.
#pragma once

#include <signal.h>

#include <string>
#include <vector>

#include "platform/host/boot.h"
#include "tests/support/broker.h"
#include "tests/support/node_texts.h"
#include "tests/support/process.h"
#include "tests/support/transcript.h"

namespace e2e {

// The program sweepnode: its console (standard output) and its standard
// error captured; killed when done with.
class NodeProgram : public Process {
public:
    explicit NodeProgram(const std::vector<std::string>& args, Input input = Input::pipe);

    // Arguments that point a node at `broker` ("HOST:PORT"), with a time scale.
    static std::vector<std::string> args_for(const std::string& broker, double timeScale,
                                             const std::vector<std::string>& more = {});
    static std::vector<std::string> args_for(const Broker& broker, double timeScale,
                                             const std::vector<std::string>& more = {}) {
        return args_for(broker.address(), timeScale, more);
    }

    Transcript& console() { return out(); }
    Transcript& errors() { return err(); }
    bool wait_for(const std::string& text, double seconds) { return console().wait_for(text, seconds); }
    // Lines the client prints while it starts, between which the main
    // thread's start dots may come.
    bool wait_for_start_lines(const std::vector<std::string>& lines, double seconds) {
        return console().wait_for_lines(lines, node_texts::START_DOT, seconds);
    }
    std::string output() { return console().text(); }
    void press_sw2() { signal(SIGUSR1); }
    void press_sw3() { signal(SIGUSR2); }
    // Its standard error when that holds a sanitizer's or the kernel's
    // report, else empty.
    std::string faults();
};

// The whole node inside this process, on the real platform, booted as
// sweepnode boots it, so that the kernel's heap, threads, timers and queues
// can be read while it runs. Its console is the captured UART. A node cannot
// be stopped: one per process.
class LocalNode {
public:
    explicit LocalNode(const host::Board& board);
    // Empty once booted, else why not.
    const std::string& error() const { return error_; }
    Transcript& console() { return console_; }

private:
    Transcript console_;
    std::string error_;
};

}  // namespace e2e
