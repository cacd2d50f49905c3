// Entry of sweepnode: the command line, the virtual board's start and the
// signals. The firmware's own `int main(void)` stays as on the board.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "drivers/board_host.h"
#include "host/devices.h"
#include "host/kernel_host.h"
#include "host/options.h"
#include "host/trace.h"
#include "host/vcd.h"
#include "panel/panel.h"

namespace {

sigset_t handled_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// The signals are taken by this thread alone, so a press is handed to the
// GPIO interrupt thread from ordinary code.
[[noreturn]] void signal_thread(sigset_t set) {
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        switch (sig) {
        case SIGUSR1:
            host::gpio_press(0);
            break;
        case SIGUSR2:
            host::gpio_press(1);
            break;
        default:
            // The trace is written line by line, the console unbuffered:
            // only the dump's held changes and the terminal remain.
            host::vcd_close();
            host::uart_restore_terminal();
            _exit(0);
        }
    }
}

[[noreturn]] void refuse(const std::string& error) {
    std::fprintf(stderr, "sweepnode: %s (see sweepnode --help)\n", error.c_str());
    std::exit(2);
}

// Runs as the application processor leaves reset, first thing in main:
// every static object of the platform exists by then.
void power_on() {
    const host::Options& o = host::options();
    kernel::set_time_scale(o.timeScale);
    kernel::heap_set_capacity(o.heapBytes);
    if (!o.traceFile.empty() && !host::trace_open(o.traceFile.c_str()))
        refuse("cannot write the trace file '" + o.traceFile + "'");
    if (!o.vcdFile.empty() && !host::vcd_open(o.vcdFile.c_str()))
        refuse("cannot write the signal dump '" + o.vcdFile + "'");
    host::rf_install();
    // Blocked before any other thread exists, so every thread inherits it.
    sigset_t set = handled_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(signal_thread, set).detach();
    if (o.panel) {
        std::string url, error;
        if (!panel::panel_start(o.panelHost, o.panelPort, &url, &error)) refuse(error);
        // Standard output is the console: the address goes to standard error.
        std::fprintf(stderr, "panel: %s\n", url.c_str());
    }
}

// glibc calls the functions of .init_array with the program's arguments.
void take_arguments(int argc, char** argv, char**) {
    std::string error;
    switch (host::parse_options(argc, argv, &error)) {
    case 0:
        host::board_power_on = power_on;
        break;
    case 1:
        std::fputs(host::usage(), stdout);
        std::exit(0);
    default:
        refuse(error);
    }
}

__attribute__((section(".init_array"), used)) void (*gTakeArguments)(int, char**, char**) =
    take_arguments;

}  // namespace
