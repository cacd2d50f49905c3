// The board's panel in a browser (--panel [HOST:]PORT): the board drawing,
// its LEDs and buttons, the console, the network, the heap, the synthesizer
// and the last documents, pushed to each page as server-sent events.
#pragma once

#include <cstdint>
#include <string>

namespace panel {

// Serves the panel on `host` (an IPv4 address) and `port` (0: a free one)
// and returns its URL; false with `error` set when it cannot listen.
bool panel_start(const std::string& host, uint16_t port, std::string* url, std::string* error);

}  // namespace panel
