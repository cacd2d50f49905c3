#include "writers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace skarvelctl {

namespace {

std::string strongest_text(const Periodogram& p) {
    std::optional<size_t> i = p.strongest();
    if (!i) return "none, every reading is zero";
    return number_text(p.levels[*i]) + " dBm at " + std::to_string(p.frequency(*i)) + " Hz";
}

std::string escaped(std::string_view s) {
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string fixed(double v, int decimals) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// An axis from lo to hi with ticks every `step`, a round number.
struct Axis {
    double lo, hi, step;

    double fraction(double v) const { return (v - lo) / (hi - lo); }
    int decimals() const { return std::max(0, int(-std::floor(std::log10(step) + 1e-9))); }
};

double round_step(double range) {
    double raw = range / 8;
    double mag = std::pow(10, std::floor(std::log10(raw)));
    double norm = raw / mag;
    return (norm < 1.5 ? 1 : norm < 3 ? 2 : norm < 7 ? 5 : 10) * mag;
}

Axis axis(double lo, double hi, bool round_ends) {
    if (hi - lo < 1e-9) {
        lo -= 0.5;
        hi += 0.5;
    }
    double step = round_step(hi - lo);
    if (round_ends) {
        lo = std::floor(lo / step) * step;
        hi = std::ceil(hi / step) * step;
    }
    return {lo, hi, step};
}

// Levels span the finite readings, with a default for a sweep of zeros.
Axis level_axis(const Periodogram& p) {
    double lo = INFINITY, hi = -INFINITY;
    for (double v : p.levels) {
        if (!std::isfinite(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    if (lo > hi) return axis(-130, -70, true);
    if (hi - lo < 1) {
        lo -= 5;
        hi += 5;
    }
    return axis(lo, hi, true);
}

Axis frequency_axis(const Periodogram& p) {
    double first = double(p.frequency(0)), last = double(p.frequency(p.levels.size() - 1));
    double lo = std::min({double(p.fmin), double(p.fmax), first, last});
    double hi = std::max({double(p.fmin), double(p.fmax), first, last});
    return axis(lo / 1e6, hi / 1e6, false);
}

// The plot area within the picture.
constexpr int kWidth = 960, kHeight = 540;
constexpr double kLeft = 90, kRight = 930, kTop = 70, kBottom = 470;

double x_of(const Axis& a, double v) { return kLeft + a.fraction(v) * (kRight - kLeft); }
double y_of(const Axis& a, double v) { return kBottom - a.fraction(v) * (kBottom - kTop); }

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

std::string text(double x, double y, std::string_view attrs, std::string_view content) {
    return "<text x=\"" + fixed(x, 1) + "\" y=\"" + fixed(y, 1) + "\"" + std::string(attrs) + ">" +
           escaped(content) + "</text>\n";
}

std::string line(double x1, double y1, double x2, double y2) {
    return "<line x1=\"" + fixed(x1, 1) + "\" y1=\"" + fixed(y1, 1) + "\" x2=\"" + fixed(x2, 1) +
           "\" y2=\"" + fixed(y2, 1) + "\"/>\n";
}

std::string grid_and_ticks(const Axis& fx, const Axis& ly) {
    std::string grid = "<g stroke=\"#dddddd\">\n", ticks = "<g stroke=\"black\">\n", labels;
    each_tick(fx, [&](double v, const std::string& label) {
        double x = x_of(fx, v);
        grid += line(x, kTop, x, kBottom);
        ticks += line(x, kBottom, x, kBottom + 6);
        labels += text(x, kBottom + 20, " text-anchor=\"middle\"", label);
    });
    each_tick(ly, [&](double v, const std::string& label) {
        double y = y_of(ly, v);
        grid += line(kLeft, y, kRight, y);
        ticks += line(kLeft - 6, y, kLeft, y);
        labels += text(kLeft - 10, y + 4, " text-anchor=\"end\"", label);
    });
    return grid + "</g>\n" + ticks + "</g>\n" + labels;
}

// Zero readings have no level; they are drawn on the floor of the plot.
std::string trace(const Periodogram& p, const Axis& fx, const Axis& ly) {
    std::string points;
    for (size_t i = 0; i < p.levels.size(); ++i) {
        double v = p.levels[i];
        double y = std::isfinite(v) ? y_of(ly, v) : kBottom;
        if (!points.empty()) points += ' ';
        points += fixed(x_of(fx, double(p.frequency(i)) / 1e6), 1) + "," + fixed(y, 1);
    }
    return "<polyline fill=\"none\" stroke=\"#1f5fbf\" stroke-width=\"1.2\" points=\"" + points +
           "\"/>\n";
}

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

std::string csv(const Periodogram& p) {
    std::string out = "frequency_hz,level_dbm\n";
    for (size_t i = 0; i < p.levels.size(); ++i)
        out += std::to_string(p.frequency(i)) + "," + number_text(p.levels[i]) + "\n";
    return out;
}

std::string svg(const Periodogram& p) {
    Axis fx = frequency_axis(p), ly = level_axis(p);
    std::string w = std::to_string(kWidth), h = std::to_string(kHeight);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + w + "\" height=\"" + h +
                      "\" viewBox=\"0 0 " + w + " " + h +
                      "\" font-family=\"sans-serif\" font-size=\"12\">\n"
                      "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    out += text(kWidth / 2.0, 28, " text-anchor=\"middle\" font-size=\"16\"",
                "Periodogram from " + p.mac_address + " at " + p.timestamp);
    out += text(kWidth / 2.0, 50, " text-anchor=\"middle\"", subtitle(p));
    out += grid_and_ticks(fx, ly);
    out += "<rect x=\"" + fixed(kLeft, 1) + "\" y=\"" + fixed(kTop, 1) + "\" width=\"" +
           fixed(kRight - kLeft, 1) + "\" height=\"" + fixed(kBottom - kTop, 1) +
           "\" fill=\"none\" stroke=\"black\"/>\n";
    out += trace(p, fx, ly);
    out += text((kLeft + kRight) / 2, kHeight - 22, " text-anchor=\"middle\" font-size=\"14\"",
                "Frequency (MHz)");
    double mid = (kTop + kBottom) / 2;
    out += text(26, mid,
                " text-anchor=\"middle\" font-size=\"14\" transform=\"rotate(-90 26 " +
                    fixed(mid, 1) + ")\"",
                "Level (dBm)");
    return out + "</svg>\n";
}

std::string summary(const Periodogram& p) {
    return "periodogram from " + p.mac_address + " at " + p.timestamp + "\n" + "span: " +
           std::to_string(p.fmin) + " Hz to " + std::to_string(p.fmax) + " Hz, " +
           std::to_string(p.levels.size()) + " readings, step " + std::to_string(p.step()) +
           " Hz\n" + "strongest: " + strongest_text(p) + "\n";
}

std::string periodogram_line(std::string_view mac, const Periodogram& p) {
    return "periodogram " + std::string(mac) + " " + p.timestamp + " " + std::to_string(p.fmin) +
           "-" + std::to_string(p.fmax) + " Hz, " + std::to_string(p.levels.size()) +
           " readings, strongest " + strongest_text(p);
}

std::string announce_line(std::string_view mac, const Announce& a) {
    return "announce " + std::string(mac) + " " + a.short_name + " ip " + a.ip_addr + " at " +
           a.latitude + "," + a.longitude;
}

}  // namespace skarvelctl
