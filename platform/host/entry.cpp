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
            // The trace is written line by line: only the console's held
            // bytes and the terminal need settling.
            host::uart_flush();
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
    host::hw_timing_set(o.hwTiming);
    if (!o.traceFile.empty()) {
        host::trace_open(o.traceFile.c_str());
        if (!host::trace_enabled()) refuse("cannot write the trace file '" + o.traceFile + "'");
    }
    host::rf_install();
    // Blocked before any other thread exists, so every thread inherits it.
    sigset_t set = handled_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(signal_thread, set).detach();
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
