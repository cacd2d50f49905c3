// The start of the virtual node: the same for sweepnode (platform/host/main.cpp)
// and for the tests and benchmarks that run the node inside their own process.
#pragma once

#include <string>

#include "platform/drivers/board_host.h"
#include "platform/host/command_line.h"
#include "platform/host/kernel_host.h"
#include "platform/host/settings_file.h"
#include "platform/nwp/nwp_host.h"
#include "platform/panel/panel.h"
#include "platform/rf/rf_frontend.h"

namespace host {

// What the virtual board is brought up with: each component's own settings.
struct Board {
    kernel::Settings kernel;
    drivers::Settings drivers;
    rf::Settings rf;
    nwp::Settings nwp;
    panel::Settings panel;
    Board_Settings node = settings::image();  // the record the firmware reads
};

// Every component's command-line options, written into `board`, in the order
// --help lists them.
cli::Options board_options(Board& board);

// Brings up the kernel (clock scale, heap), the drivers (their hooks on the
// kernel's waits, board times, trace, signal dump), the RF front end, the
// network processor and the panel with `board`, fills the board's settings
// record, then runs the firmware's entry on a thread of its own and returns.
// The entry initialises the board, creates mainThread and gives this
// thread's copy of the processor to the kernel for good (BIOS_start). False, with `error`
// saying why and nothing of the firmware started, when a setting cannot be
// applied or a node already runs in this process.
bool boot(const Board& board, std::string* error);

}  // namespace host

// node/main_tirtos.cpp's `int main(void)`, under the name the build gives it
// on this host (see CMakeLists.txt): the program's own main is main.cpp's.
int firmware_main(void);
