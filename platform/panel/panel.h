// The board's panel in a browser (--panel [HOST:]PORT): the board drawing,
// its LEDs and buttons, the console, the network, the heap, the synthesizer
// and the last documents, pushed to each page as server-sent events.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host/command_line.h"

namespace panel {

struct Settings {
    bool on = false;                // --panel given
    std::string host = "127.0.0.1"; // an IPv4 address
    uint16_t port = 0;              // 0: a free one
};
// The panel's command-line option, written into `s`.
cli::Options options(Settings& s);

// When `s` asks for it, serves the panel and writes its address to standard
// error as "panel: http://HOST:PORT/"; false with `error` set when it cannot
// listen.
bool start(const Settings& s, std::string* error);

}  // namespace panel
