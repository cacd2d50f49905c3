// sweepnode: the node's firmware on a virtual board. This file and
// node/main_tirtos.cpp are the whole start-up, read top to bottom:
//   1. the settings file, then the command line over it, give each platform
//      component and the board's settings record their settings;
//   2. the button and stop signals are blocked before any thread exists, so
//      every thread inherits that and this one alone takes them;
//   3. host::boot brings up the kernel, the drivers, the RF front end and the
//      network processor, then runs the firmware's entry (main_tirtos.cpp:
//      board initialisation, mainThread, BIOS_start) on a thread of its own;
//   4. this thread hands each SIGUSR1/SIGUSR2 to the GPIO interrupt thread as
//      a press of SW2/SW3, and ends the program on SIGINT or SIGTERM.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/drivers/board_host.h"
#include "platform/host/boot.h"
#include "platform/host/devices.h"
#include "platform/host/vcd.h"

namespace {

const char* const USAGE_HEAD =
    "Usage: sweepnode [OPTION]...\n"
    "The skarvel node firmware on a virtual board; its console is this terminal.\n"
    "\n";
const char* const SETTINGS_HELP =
    "  --settings FILE        the node's settings from FILE, `name = value` a line\n"
    "                         (`#` comments): mac_text (the topics' and documents'\n"
    "                         MAC text), ssid, security (0 open, 2 WPA/WPA2),\n"
    "                         passphrase, broker_host, broker_port, latitude,\n"
    "                         longitude, and mac, rf_scene, rf_seed, rf_world as\n"
    "                         the options of those names; a setting not given\n"
    "                         keeps the build's value, an option given on the\n"
    "                         command line wins\n";
const char* const USAGE_TAIL =
    "  -h, --help             show this help and exit\n"
    "      --version          show the version and exit\n"
    "\n"
    "Options also take their value as --name=VALUE.\n"
    "Signals: SIGUSR1 presses SW2, SIGUSR2 presses SW3, SIGINT and SIGTERM stop the node.\n"
    "Exit status: 0 on --help, --version or a stop by signal, 2 on a bad command\n"
    "line, a bad settings file or a trace, dump or panel that cannot be opened.\n";

[[noreturn]] void refuse(const std::string& error) {
    std::fprintf(stderr, "sweepnode: %s\n", error.c_str());
    std::exit(2);
}

// The board's options and --settings, which names the file in `path`.
cli::Options all_options(host::Board& board, std::string& path) {
    cli::Options options = host::board_options(board);
    options.push_back({"--settings", true, [&path](const std::string& v) { return cli::file_name("--settings", v, path); },
                       SETTINGS_HELP});
    return options;
}

// Reads the command line into `board`; --help and bad usage end the
// program. Gives the settings file named there, if any.
std::string read_options(const std::vector<std::string>& args, host::Board& board) {
    std::string path;
    const cli::Options options = all_options(board, path);
    if (cli::version_asked(args)) {
        std::fputs(cli::version_text("sweepnode").c_str(), stdout);
        std::exit(0);
    }
    size_t i = 0;
    const cli::Result result = cli::read(args, i, options);
    switch (result.outcome) {
    case cli::Result::Outcome::run:
        break;
    case cli::Result::Outcome::help:
        std::fputs(USAGE_HEAD, stdout);
        for (const cli::Option& option : options) std::fputs(option.help, stdout);
        std::fputs(USAGE_TAIL, stdout);
        std::exit(0);
    case cli::Result::Outcome::bad:
        refuse(result.error + " (see sweepnode --help)");
    }
    return path;
}

// Fills `board` from the settings file the command line names, then from
// the command line, so that an option given there wins over the file.
void read_command_line(int argc, char** argv, host::Board& board) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    host::Board scratch;
    const std::string path = read_options(args, scratch);
    std::string error;
    if (!path.empty() && !host::settings::read_file(path, board.node, host::board_options(board), &error))
        refuse(error);
    read_options(args, board);
}

sigset_t taken_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGUSR1, SIGUSR2, SIGINT, SIGTERM}) sigaddset(&set, sig);
    return set;
}

[[noreturn]] void take_signals(const sigset_t& set) {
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
            // bytes, the dump's held changes and the terminal need settling.
            host::uart_flush();
            host::vcd_close();
            host::uart_restore_terminal();
            _exit(0);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    host::Board board;
    read_command_line(argc, argv, board);
    const sigset_t signals = taken_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::string error;
    if (!host::boot(board, &error)) refuse(error);
    take_signals(signals);
}
