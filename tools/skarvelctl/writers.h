// Texts made from a periodogram: files, the summary and watch lines.
#pragma once

#include <string>
#include <string_view>

#include "document.h"

namespace skarvelctl {

// A self-contained SVG plot of level against frequency.
std::string svg(const Periodogram& p);

// "-78.6 dBm at 150000000 Hz", or that every reading is zero.
std::string strongest_text(const Periodogram& p);

// A few lines for the terminal: origin, span, count, strongest reading.
std::string summary(const Periodogram& p);

// `text` with nothing in it that could act on a terminal: each C0 control,
// DEL and lone byte 0x80 to 0x9f as \xNN, a C1 control in UTF-8 as \u00NN.
// `named` may give a byte a text of its own first (nullptr: none).
std::string escape_controls(std::string_view text, const char* (*named)(unsigned char) = nullptr);

// What a node sent, safe on a terminal: one field, its control characters
// and blanks escaped, so nothing it holds can act on the terminal; "-" for
// an empty text.
std::string inert(std::string_view text);

// One line per received document for `watch`, without the line end.
std::string periodogram_line(std::string_view mac, const Periodogram& p);
std::string announce_line(std::string_view mac, const Announce& a);

}  // namespace skarvelctl
