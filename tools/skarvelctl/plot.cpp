/*
 * Turns data ranges and values into pieces of SVG text that a caller joins into one picture. A
 * range first becomes an axis with a round step; a frame then maps values on that axis to picture
 * units, and these are printed with one decimal. No state is kept between calls, so grid and trace
 * line up only when they get the same frame and axes. The document's start comes first, and the
 * closing svg tag is left to the caller.
 */
#include "plot.h"

#include <algorithm>
#include <cstdio>

#include "writers.h"

namespace skarvelctl::plot {

std::string escaped(std::string_view s) {
    return escape_controls(s, [](unsigned char c) -> const char* {
        switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&quot;";
        case '\'': return "&apos;";
        // Line ends and tabs map to themselves, since a null result leaves the character to
        // escape_controls.
        case '\n': return "\n";
        case '\t': return "\t";
        default: return nullptr;
        }
    });
}

std::string fixed(double v, int decimals) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// A step of 0.5 gives one decimal, 20 gives none. The small addend keeps a power of ten whose
// logarithm comes out a hair low from gaining a digit.
int Axis::decimals() const { return std::max(0, int(-std::floor(std::log10(step) + 1e-9))); }

namespace {

// Aims at about eight intervals with steps of 1, 2, 5 or 10 times a power of ten: a range of 60
// gives 7.5, so 10. The range must be above zero for the logarithm.
double round_step(double range) {
    double raw = range / 8;
    double mag = std::pow(10, std::floor(std::log10(raw)));
    double norm = raw / mag;
    return (norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10) * mag;
}

}  // namespace

Axis axis(double lo, double hi, bool round_ends) {
    // A single value would give a zero range, which breaks both the step and Axis::fraction.
    if (hi - lo < 1e-9) {
        lo -= 0.5;
        hi += 0.5;
    }
    double step = round_step(hi - lo);
    // The step comes from the unrounded range: -97.3 to -61 has step 5 and becomes -100 to -60.
    if (round_ends) {
        lo = std::floor(lo / step) * step;
        hi = std::ceil(hi / step) * step;
    }
    return {lo, hi, step};
}

Axis level_axis(double lo, double hi) {
    // Also catches a minimum and maximum still in their starting order, lo above hi.
    if (!std::isfinite(lo) || !std::isfinite(hi) || lo > hi) return axis(-130, -70, true);
    if (hi - lo < 1) {
        lo -= 5;
        hi += 5;
    }
    return axis(lo, hi, true);
}

std::string document_start(int width, int height) {
    std::string w = std::to_string(width), h = std::to_string(height);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h +
           "\" viewBox=\"0 0 " + w + " " + h +
           "\" font-family=\"sans-serif\" font-size=\"12\">\n"
           "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
}

// Only `content` is escaped; `attrs` goes in as it stands and must begin with a blank.
std::string text(double x, double y, std::string_view attrs, std::string_view content) {
    return "<text x=\"" + fixed(x, 1) + "\" y=\"" + fixed(y, 1) + "\"" + std::string(attrs) + ">" +
           escaped(content) + "</text>\n";
}

std::string line(double x1, double y1, double x2, double y2) {
    return "<line x1=\"" + fixed(x1, 1) + "\" y1=\"" + fixed(y1, 1) + "\" x2=\"" + fixed(x2, 1) +
           "\" y2=\"" + fixed(y2, 1) + "\"/>\n";
}

std::string outline(const Frame& f) {
    return "<rect x=\"" + fixed(f.left, 1) + "\" y=\"" + fixed(f.top, 1) + "\" width=\"" +
           fixed(f.right - f.left, 1) + "\" height=\"" + fixed(f.bottom - f.top, 1) +
           "\" fill=\"none\" stroke=\"black\"/>\n";
}

std::string grid_and_ticks(const Frame& f, const Axis& fx, const Axis& ly) {
    // Gathered apart because SVG paints in document order: ticks and labels lie over the grid.
    std::string grid = "<g stroke=\"#dddddd\">\n", ticks = "<g stroke=\"black\">\n", labels;
    each_tick(fx, [&](double v, const std::string& label) {
        double x = f.x(fx, v);
        grid += line(x, f.top, x, f.bottom);
        ticks += line(x, f.bottom, x, f.bottom + 6);
        labels += text(x, f.bottom + 20, " text-anchor=\"middle\"", label);
    });
    each_tick(ly, [&](double v, const std::string& label) {
        double y = f.y(ly, v);
        grid += line(f.left, y, f.right, y);
        ticks += line(f.left - 6, y, f.left, y);
        labels += text(f.left - 10, y + 4, " text-anchor=\"end\"", label);
    });
    return grid + "</g>\n" + ticks + "</g>\n" + labels;
}

std::string vertical_text(double x, double y, std::string_view content) {
    return text(x, y,
                " text-anchor=\"middle\" font-size=\"14\" transform=\"rotate(-90 " + fixed(x, 0) + " " +
                    fixed(y, 1) + ")\"",
                content);
}

std::string polyline(const Frame& f, const Axis& fx, const Axis& ly, const std::vector<double>& xs,
                     const std::vector<double>& levels, std::string_view attrs) {
    std::string points;
    for (size_t i = 0; i < levels.size(); ++i) {
        double v = levels[i];
        // A level without a finite height goes to the floor, keeping the trace unbroken. `xs`
        // needs an entry for each level.
        double y = std::isfinite(v) ? f.y(ly, v) : f.bottom;
        if (!points.empty()) points += ' ';
        points += fixed(f.x(fx, xs[i]), 1) + "," + fixed(y, 1);
    }
    return "<polyline fill=\"none\"" + std::string(attrs) + " points=\"" + points + "\"/>\n";
}

}  // namespace skarvelctl::plot
