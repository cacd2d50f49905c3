#include "platform/host/boot.h"

#include <atomic>
#include <thread>

namespace host {

cli::Options board_options(Board& board) {
    cli::Options all;
    for (cli::Options part : {kernel::options(board.kernel), drivers::options(board.drivers),
                              rf::options(board.rf), nwp::options(board.nwp), panel::options(board.panel)})
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

bool boot(const Board& board, std::string* error) {
    static std::atomic<bool> booted{false};
    if (booted.exchange(true)) {
        *error = "a node already runs in this process: its threads never end";
        return false;
    }
    kernel::configure(board.kernel);
    drivers::hook_kernel();
    // The RF front end hears its world from the record's place.
    settings::record() = board.node;
    if (!drivers::configure(board.drivers, error) || !rf::install(board.rf, error)) return false;
    nwp::settings() = board.nwp;
    if (!panel::start(board.panel, error)) return false;
    // BIOS_start keeps this thread for ever, as the board's boot stack.
    std::thread([] { firmware_main(); }).detach();
    return true;
}

}  // namespace host
