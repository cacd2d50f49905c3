/*
 * Turns periodograms and announces into text: an SVG plot, a terminal summary and single report
 * lines. svg draws with axes that level_axis and frequency_axis fit to the data, under a subtitle
 * that counts the readings without a finite level. The terminal texts pass what a node sent
 * through inert, which builds on escape_controls, so a field cannot break up the line around it.
 * The functions keep no state between calls.
 */
#include "writers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "plot.h"
#include "uart_term/utf8.h"

namespace skarvelctl {

namespace {

using plot::Axis;
using plot::Frame;
using plot::text;

// Levels span the finite readings.
Axis level_axis(const Periodogram& p) {
    // lo and hi start inverted so that the first finite reading sets both. Of -90, -infinity and
    // -60 the middle one is skipped and the axis gets -90 and -60; if none is finite, the inverted
    // pair is passed on.
    double lo = INFINITY, hi = -INFINITY;
    for (double v : p.levels) {
        if (!std::isfinite(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return plot::level_axis(lo, hi);
}

// Both the declared limits and the frequencies of the first and last reading take part, in
// whichever order they run, so an end reading outside the declared span still lies on the axis.
// Needs at least one reading, as size() - 1 is unsigned.
Axis frequency_axis(const Periodogram& p) {
    double first = double(p.frequency(0)), last = double(p.frequency(p.levels.size() - 1));
    double lo = std::min({double(p.fmin), double(p.fmax), first, last});
    double hi = std::max({double(p.fmin), double(p.fmax), first, last});
    return plot::axis(lo / 1e6, hi / 1e6, false);
}

// The plot area within the picture.
constexpr int kWidth = 960, kHeight = 540;
// Leaves room above for the two heading lines at 28 and 50, and below for the frequency label at
// 540 - 22 = 518.
constexpr Frame kFrame = {90, 930, 70, 470};

std::string subtitle(const Periodogram& p) {
    std::string s = number_text(double(p.fmin) / 1e6) + " MHz to " +
                    number_text(double(p.fmax) / 1e6) + " MHz, " + std::to_string(p.levels.size()) +
                    " readings, step " + std::to_string(p.step()) + " Hz";
    size_t zeros = size_t(std::count_if(p.levels.begin(), p.levels.end(),
                                        [](double v) { return !std::isfinite(v); }));
    if (zeros) s += ", " + std::to_string(zeros) + " zero readings drawn at the floor";
    return s;
}

}  // namespace

std::string strongest_text(const Periodogram& p) {
    std::optional<size_t> i = p.strongest();
    if (!i) return "none, every reading is zero";
    return number_text(p.levels[*i]) + " dBm at " + std::to_string(p.frequency(*i)) + " Hz";
}

std::string svg(const Periodogram& p) {
    Axis fx = frequency_axis(p), ly = level_axis(p);
    std::vector<double> mhz;
    // The x values match levels index for index and are in MHz like the axis from frequency_axis;
    // Hz here would put the curve far outside it.
    for (size_t i = 0; i < p.levels.size(); ++i) mhz.push_back(double(p.frequency(i)) / 1e6);
    std::string out = plot::document_start(kWidth, kHeight);
    out += text(kWidth / 2.0, 28, " text-anchor=\"middle\" font-size=\"16\"",
                "Periodogram from " + p.mac_address + " at " + p.timestamp);
    out += text(kWidth / 2.0, 50, " text-anchor=\"middle\"", subtitle(p));
    // SVG paints in document order, so the grid and outline come first and the curve lies over
    // them.
    out += plot::grid_and_ticks(kFrame, fx, ly);
    out += plot::outline(kFrame);
    // Zero readings have no level; they are drawn on the floor of the plot.
    out += plot::polyline(kFrame, fx, ly, mhz, p.levels, " stroke=\"#1f5fbf\" stroke-width=\"1.2\"");
    out += text((kFrame.left + kFrame.right) / 2, kHeight - 22, " text-anchor=\"middle\" font-size=\"14\"",
                "Frequency (MHz)");
    return out + plot::vertical_text(26, (kFrame.top + kFrame.bottom) / 2, "Level (dBm)") + "</svg>\n";
}

std::string summary(const Periodogram& p) {
    return "periodogram from " + inert(p.mac_address) + " at " + inert(p.timestamp) + "\n" + "span: " +
           std::to_string(p.fmin) + " Hz to " + std::to_string(p.fmax) + " Hz, " +
           std::to_string(p.levels.size()) + " readings, step " + std::to_string(p.step()) +
           " Hz\n" + "strongest: " + strongest_text(p) + "\n";
}

std::string escape_controls(std::string_view text, const char* (*named)(unsigned char)) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const auto c = (unsigned char)text[at];
        const char* own = named ? named(c) : nullptr;
        // A named byte forces n to 0, so the loop moves on by one byte. Otherwise n is the length
        // of the sequence found here, and 0 means that the byte is handled on its own.
        const size_t n = own ? 0 : utf8_sequence((const unsigned char*)text.data() + at, text.size() - at);
        char esc[8];
        if (own) {
            out += own;
        } else if (n == 2 && c == 0xc2 && (unsigned char)text[at + 1] <= 0x9f) {
            std::snprintf(esc, sizeof esc, "\\u00%02x", (unsigned char)text[at + 1]);
            out += esc;
        } else if (n > 0) {
            out += text.substr(at, n);
        } else if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) {
            std::snprintf(esc, sizeof esc, "\\x%02x", c);
            out += esc;
        } else {
            out += char(c);
        }
        at += n > 0 ? n : 1;
    }
    return out;
}

std::string inert(std::string_view text) {
    const std::string out = escape_controls(text, [](unsigned char c) { return c == ' ' ? "\\x20" : nullptr; });
    return out.empty() ? "-" : out;
}

std::string periodogram_line(std::string_view mac, const Periodogram& p) {
    // The address printed is the caller's mac, not the p.mac_address that summary uses.
    return "periodogram " + inert(mac) + " " + inert(p.timestamp) + " " + std::to_string(p.fmin) +
           "-" + std::to_string(p.fmax) + " Hz, " + std::to_string(p.levels.size()) +
           " readings, strongest " + strongest_text(p);
}

std::string announce_line(std::string_view mac, const Announce& a) {
    // Latitude and longitude are escaped one by one; two empty ones give "-,-".
    return "announce " + inert(mac) + " " + inert(a.short_name) + " ip " + inert(a.ip_addr) +
           " at " + inert(a.latitude) + "," + inert(a.longitude);
}

}  // namespace skarvelctl
