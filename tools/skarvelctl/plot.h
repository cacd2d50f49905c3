// Pieces of the SVG plots: axes with round ticks, frames, text and lines.
#pragma once

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

namespace skarvelctl::plot {

// Text made safe for XML's content and attributes; what XML cannot hold
// shows escaped as on a terminal, line ends and tabs stay.
std::string escaped(std::string_view s);
std::string fixed(double v, int decimals);

// An axis from lo to hi with ticks every `step`, a round number.
struct Axis {
    double lo, hi, step;

    double fraction(double v) const { return (v - lo) / (hi - lo); }
    int decimals() const;
};

// With `round_ends` the axis starts and ends on a tick.
Axis axis(double lo, double hi, bool round_ends);
// Levels from lo to hi (finite or not), at least 10 dB, with a default for
// a sweep of zeros.
Axis level_axis(double lo, double hi);

// The plot area within the picture, in picture units.
struct Frame {
    double left, right, top, bottom;

    double x(const Axis& a, double v) const { return left + a.fraction(v) * (right - left); }
    double y(const Axis& a, double v) const { return bottom - a.fraction(v) * (bottom - top); }
};

// Calls draw(value, label) for each tick of the axis.
template <class Draw>
void each_tick(const Axis& a, Draw draw) {
    double first = std::ceil(a.lo / a.step - 1e-9);
    for (int k = 0;; ++k) {
        double v = (first + k) * a.step;
        if (v > a.hi + a.step * 1e-9) break;
        if (std::fabs(v) < a.step * 1e-9) v = 0;  // no "-0"
        draw(v, fixed(v, a.decimals()));
    }
}

// The XML declaration, the <svg> element opened on a white page.
std::string document_start(int width, int height);
std::string text(double x, double y, std::string_view attrs, std::string_view content);
std::string line(double x1, double y1, double x2, double y2);
// The frame's outline.
std::string outline(const Frame& f);
// A grid over the frame with ticks and labels on its left and bottom sides.
std::string grid_and_ticks(const Frame& f, const Axis& fx, const Axis& ly);
// A title turned to read upwards, centred at x, y.
std::string vertical_text(double x, double y, std::string_view content);
// One trace: values of -infinity lie on the frame's floor.
std::string polyline(const Frame& f, const Axis& fx, const Axis& ly, const std::vector<double>& xs,
                     const std::vector<double>& levels, std::string_view attrs);

}  // namespace skarvelctl::plot
