// What the board's pins and buses do, handed to whoever watches them: the
// trace, the signal dump and the panel. While nothing watches, a driver pays
// one atomic load per event.
#pragma once

#include <cstdint>

namespace host {

struct BoardEvent {
    enum Kind : uint8_t { SPI_FRAME, GPIO_LEVEL, BUTTON_PRESS };
    Kind kind;
    uint8_t index;  // GPIO index, or SPI port
    uint8_t level;  // GPIO_LEVEL: 0 or 1
    uint32_t frame;
    // SPI_FRAME: the port as its driver was opened and as the board wires it.
    struct Wire {
        uint8_t bits;
        uint8_t format;  // SPI_FrameFormat
        bool csActiveHigh;
        uint32_t bitRate;
    } wire;
    uint64_t us;  // the board's time (kernel time and what is owed), in µs
};

using BoardWatcher = void (*)(const BoardEvent&);

// Adds a watcher (at most four), before the firmware runs.
void watch_board(BoardWatcher watcher);
bool board_watched();
// Stamps `e` with the calling thread's board time and hands it to every
// watcher in turn under one lock. Each watcher sees one thread's events in
// time order; a thread that owes board time stamps ahead of kernel time, one
// whose host work overlaps its device's a little behind it
// (drivers::board_lag_most_ns).
void board_event(BoardEvent e);
// The same for an event stamped already.
void board_event_at(const BoardEvent& e);

// The LaunchPad's parts on the GPIO of a board index, found from the pin
// entry's port and bit: what the copper connects, whatever the table calls it.
enum class BoardPart { NONE, SW2, SW3, LED_D7, LED_D6, LED_D5 };
BoardPart board_part(int gpioIndex);
// The board index whose pin carries `part`, -1 if none does.
int board_index_of(BoardPart part);

}  // namespace host
