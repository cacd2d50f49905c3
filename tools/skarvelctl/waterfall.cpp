/*
 * Gathers sweeps of one node and band and draws them as an SVG: traces of the minimum, average,
 * peak and last sweep above a waterfall of time against frequency, with a colour scale beside it.
 * Each sweep added updates the running traces and goes into a bounded list of rows, which merges
 * neighbouring rows when full, so memory does not grow with the length of the selection. Drawing
 * only reads that state. The traces and the waterfall share one frequency axis, and the level axis
 * of the traces also picks the waterfall's colours.
 */
#include "waterfall.h"

#include <algorithm>
#include <cmath>

#include "host/base64.h"
#include "plot.h"
#include "png.h"
#include "rows.h"

namespace skarvelctl {

namespace {

using plot::Axis;
using plot::Frame;
using plot::fixed;
using plot::text;

constexpr int kWidth = 1200, kHeight = 970;
// Left, right, top and bottom in SVG units. Both plots have the same left and right edges, so a
// signal in the traces stands straight above its column in the waterfall.
constexpr Frame kTraces = {100, 1060, 92, 380};
constexpr Frame kFall = {100, 1060, 420, 920};
constexpr Frame kScale = {1080, 1100, kFall.top, kFall.bottom};

struct Trace {
    const char* id;
    const char* label;
    const char* colour;
};
// Drawn in this order, the last sweep on top.
constexpr Trace kMinimum = {"min-hold", "minimum hold", "#2ca02c"};
constexpr Trace kAverage = {"average", "average", "#555555"};
constexpr Trace kPeak = {"peak-hold", "peak hold", "#d62728"};
constexpr Trace kLast = {"last-sweep", "last sweep", "#1f5fbf"};

// Viridis at nine points: dark for weak, light for strong, readable in grey.
constexpr uint32_t kStops[] = {0x440154, 0x472d7b, 0x3b518b, 0x2c718e, 0x21908d,
                               0x27ad81, 0x5cc863, 0xaadc32, 0xfde725};

// Interpolates each colour channel linearly between neighbouring stops. Index 51 lies at 51 / 255
// * 8 = 1.6, between stops 1 and 2: red goes from 71 towards 59 and gives 64. Capping k at 7 lets
// index 255 land on the last stop with t = 1 rather than read past the array.
std::vector<uint32_t> palette() {
    std::vector<uint32_t> colours;
    constexpr int kTop = int(std::size(kStops)) - 1;
    for (int i = 0; i < 256; ++i) {
        double at = i / 255.0 * kTop;
        int k = std::min(int(at), kTop - 1);
        double t = at - k;
        uint32_t c = 0;
        for (int shift = 16; shift >= 0; shift -= 8) {
            double a = (kStops[k] >> shift) & 0xff, b = (kStops[k + 1] >> shift) & 0xff;
            c |= uint32_t(std::lround(a + (b - a) * t)) << shift;
        }
        colours.push_back(c);
    }
    return colours;
}

// The palette index of a level; a zero reading takes the weakest colour.
uint8_t colour_of(const Axis& ly, double v) {
    if (!std::isfinite(v)) return 0;
    // A level beyond either end of the axis takes the end colour; without the clamp, the cast to
    // eight bits would wrap it to an unrelated one.
    return uint8_t(std::clamp(std::lround(ly.fraction(v) * 255), 0L, 255L));
}

std::string image(const char* id, const Frame& f, const std::string& png) {
    // Pixelated: a few sweeps stretched over the plot stay rows, not a blur.
    return "<image id=\"" + std::string(id) + "\" x=\"" + fixed(f.left, 1) + "\" y=\"" + fixed(f.top, 1) +
           "\" width=\"" + fixed(f.right - f.left, 1) + "\" height=\"" + fixed(f.bottom - f.top, 1) +
           "\" preserveAspectRatio=\"none\" image-rendering=\"optimizeSpeed\" "
           "style=\"image-rendering:pixelated\" xlink:href=\"data:image/png;base64," +
           base64::encode(png) + "\"/>\n";
}

// Cuts the first eleven characters, the length of a date and its separator, leaving the time of
// day.
std::string hours(int64_t t) { return utc_text(t).substr(11); }

std::string legend() {
    std::string out;
    double x = kTraces.left + 10;
    // Entries stand 150 apart, from x = 110 to 560. They use the same Trace constants as the
    // curves, so colours and labels cannot drift apart.
    for (const Trace& t : {kLast, kPeak, kMinimum, kAverage}) {
        out += "<line x1=\"" + fixed(x, 1) + "\" y1=\"72.0\" x2=\"" + fixed(x + 24, 1) +
               "\" y2=\"72.0\" stroke=\"" + t.colour + "\" stroke-width=\"2\"/>\n";
        out += text(x + 30, 76, "", t.label);
        x += 150;
    }
    return out;
}

}  // namespace

// The first sweep fixes the node, the band and the number of readings. A later one that differs is
// refused before anything is changed, so the caller can go on with the picture as it stands.
// Sweeps are expected in order of arrival, since the latest added becomes the last sweep and the
// end of the time span.
bool Waterfall::add(const Sweep& s) {
    const Periodogram& p = s.periodogram;
    size_t n = p.levels.size();
    if (sweeps_ == 0) {
        node_ = s.node, fmin_ = p.fmin, fmax_ = p.fmax, step_ = p.step(), first_ = s.received;
        peak_.assign(n, -INFINITY);
        minimum_.assign(n, INFINITY);
        power_.assign(n, 0);
    } else if (s.node != node_ || p.fmin != fmin_ || p.fmax != fmax_ || n != last_.size()) {
        return false;
    }
    last_ = p.levels;
    last_time_ = s.received;
    for (size_t i = 0; i < n; ++i) {
        double v = p.levels[i];
        peak_[i] = std::max(peak_[i], v);
        minimum_[i] = std::min(minimum_[i], v);
        // Power is summed in linear units, because a mean of decibels would understate strong
        // readings. A zero reading, minus infinity in dB, adds 0.
        power_[i] += std::pow(10.0, v / 10);
    }
    add_row(s.received, p.levels);
    ++sweeps_;
    return true;
}

// All rows but the last hold per_row_ sweeps each. A row keeps the strongest level at each
// frequency, so a brief signal survives merging, and the time of its first sweep.
void Waterfall::add_row(int64_t time, const std::vector<double>& levels) {
    if (in_last_row_ > 0 && in_last_row_ < per_row_) {
        std::vector<float>& row = rows_.back().levels;
        for (size_t i = 0; i < row.size(); ++i) row[i] = std::max(row[i], float(levels[i]));
        ++in_last_row_;
        return;
    }
    // Reached only when the last row is full, so every pair merges into a row of exactly twice as
    // many sweeps. If rows held one sweep each, half as many now hold two, and the next two sweeps
    // share a new row. Working in place is possible because row k is written only after rows 2k
    // and 2k + 1 are read. kMaxRows has to be even, or the last row would be lost.
    if (rows_.size() == kMaxRows) {
        for (size_t k = 0; k < kMaxRows / 2; ++k) {
            Row merged = std::move(rows_[2 * k]);
            const std::vector<float>& second = rows_[2 * k + 1].levels;
            for (size_t i = 0; i < merged.levels.size(); ++i)
                merged.levels[i] = std::max(merged.levels[i], second[i]);
            rows_[k] = std::move(merged);
        }
        rows_.resize(kMaxRows / 2);
        per_row_ *= 2;
    }
    rows_.push_back({time, std::vector<float>(levels.begin(), levels.end())});
    in_last_row_ = 1;
}

std::string Waterfall::svg() const {
    size_t n = last_.size();
    // The axis covers n whole steps, so the edges of the waterfall's pixel columns fall on step
    // boundaries.
    int64_t end = fmin_ + int64_t(n) * step_;
    Axis fx = plot::axis(double(std::min(fmin_, end)) / 1e6, double(std::max(fmin_, end)) / 1e6, false);
    double lo = INFINITY, hi = -INFINITY;
    for (size_t i = 0; i < n; ++i) {
        if (std::isfinite(minimum_[i])) lo = std::min(lo, minimum_[i]);
        // The peak counts towards the low end as well: where a zero reading made the minimum
        // infinite, the peak may be the only finite level at that frequency.
        if (std::isfinite(peak_[i])) hi = std::max(hi, peak_[i]), lo = std::min(lo, peak_[i]);
    }
    Axis ly = plot::level_axis(lo, hi);

    std::string out = plot::document_start(kWidth, kHeight);
    // The images refer to their data by xlink:href, so the prefix has to be declared on the root
    // element. The insertion relies on document_start() writing a width attribute.
    out.insert(out.find(" width="), " xmlns:xlink=\"http://www.w3.org/1999/xlink\"");
    std::string span = first_ == last_time_ ? "at " + utc_text(first_)
                                            : "from " + utc_text(first_) + " to " + utc_text(last_time_);
    out += text(kWidth / 2.0, 30, " text-anchor=\"middle\" font-size=\"18\"",
                "Spectrum of node " + node_ + " " + span + " UTC");
    std::string sub = std::to_string(sweeps_) + (sweeps_ == 1 ? " sweep, " : " sweeps, ") +
                      number_text(double(fmin_) / 1e6) + " MHz to " + number_text(double(fmax_) / 1e6) +
                      " MHz, " + std::to_string(n) + " readings, step " + std::to_string(step_) + " Hz";
    if (per_row_ > 1) sub += ", each row the strongest of " + std::to_string(per_row_) + " sweeps";
    out += text(kWidth / 2.0, 52, " text-anchor=\"middle\"", sub);
    out += legend();

    // The traces, each reading drawn in the middle of its step.
    std::vector<double> mhz, average;
    for (size_t i = 0; i < n; ++i) {
        mhz.push_back((double(fmin_) + (double(i) + 0.5) * double(step_)) / 1e6);
        // The mean of -50 and -60 dBm comes out as about -52.6 dBm, not -55.
        average.push_back(10 * std::log10(power_[i] / double(sweeps_)));
    }
    out += plot::grid_and_ticks(kTraces, fx, ly);
    out += plot::outline(kTraces);
    for (auto [t, levels] : {std::pair{kMinimum, &minimum_}, {kAverage, &average}, {kPeak, &peak_}, {kLast, &last_}})
        out += plot::polyline(kTraces, fx, ly, mhz, *levels,
                              " id=\"" + std::string(t.id) + "\" stroke=\"" + t.colour + "\" stroke-width=\"1.2\"");
    out += plot::vertical_text(26, (kTraces.top + kTraces.bottom) / 2, "Level (dBm)");

    // The waterfall, one pixel row per row of sweeps.
    std::vector<uint8_t> pixels;
    // Row by row with the oldest first, so time runs downwards; each row has n pixels, one per
    // reading.
    pixels.reserve(rows_.size() * n);
    for (const Row& r : rows_)
        for (float v : r.levels) pixels.push_back(colour_of(ly, v));
    const std::vector<uint32_t> colours = palette();
    out += image("waterfall", kFall, png::indexed(n, rows_.size(), pixels, colours));
    out += plot::outline(kFall);
    // Labels are collected apart from the tick lines because text inside the group would inherit
    // its black stroke and look bold.
    std::string ticks = "<g stroke=\"black\">\n", labels;
    plot::each_tick(fx, [&](double v, const std::string& label) {
        double x = kFall.x(fx, v);
        ticks += plot::line(x, kFall.bottom, x, kFall.bottom + 6);
        labels += text(x, kFall.bottom + 20, " text-anchor=\"middle\"", label);
    });
    size_t marks = std::min<size_t>(rows_.size(), 6);
    double row_height = (kFall.bottom - kFall.top) / double(rows_.size());
    for (size_t k = 0; k < marks; ++k) {
        // Spreads at most six labels evenly from the first row to the last: 101 rows give rows 0,
        // 20, 40, 60, 80 and 100. A single row is handled apart to avoid dividing by zero. Each
        // label is the arrival time of the row's first sweep, set at the row's middle.
        size_t r = marks == 1 ? 0 : k * (rows_.size() - 1) / (marks - 1);
        double y = kFall.top + (double(r) + 0.5) * row_height;
        ticks += plot::line(kFall.left - 6, y, kFall.left, y);
        labels += text(kFall.left - 10, y + 4, " text-anchor=\"end\"", hours(rows_[r].time));
    }
    out += ticks + "</g>\n" + labels;
    out += plot::vertical_text(26, (kFall.top + kFall.bottom) / 2, "Time (UTC)");
    out += text((kFall.left + kFall.right) / 2, kFall.bottom + 44, " text-anchor=\"middle\" font-size=\"14\"",
                "Frequency (MHz)");

    // The colour scale, strongest at the top, with its levels in dBm.
    std::vector<uint8_t> scale;
    // One pixel wide and 256 high, from index 255 at the top down to 0. With the waterfall's
    // palette and level axis, the ticks beside it read true for the waterfall's colours.
    for (int i = 255; i >= 0; --i) scale.push_back(uint8_t(i));
    out += image("colour-scale", kScale, png::indexed(1, 256, scale, colours));
    out += plot::outline(kScale);
    std::string scale_ticks = "<g stroke=\"black\">\n", scale_labels;
    plot::each_tick(ly, [&](double v, const std::string& label) {
        double y = kScale.y(ly, v);
        scale_ticks += plot::line(kScale.right, y, kScale.right + 5, y);
        scale_labels += text(kScale.right + 8, y + 4, "", label);
    });
    out += scale_ticks + "</g>\n" + scale_labels;
    out += plot::vertical_text(1170, (kFall.top + kFall.bottom) / 2, "Level (dBm)");
    return out + "</svg>\n";
}

}  // namespace skarvelctl
