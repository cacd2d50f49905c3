// The node's two documents as the back end reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skarvelctl {

// A scan-data ("periodogram") document. Levels are in dBm; a reading of
// zero at the detector has no logarithm and arrives as "-inf" (or any
// other spelling of minus infinity): it is kept as -infinity.
struct Periodogram {
    std::string timestamp;
    std::string mac_address;
    int64_t fmin = 0;
    int64_t fmax = 0;
    std::vector<double> levels;

    // The node steps from fmin by the step of its range over `count`
    // (scan/sweep_plan.h) and keeps the first `count` readings, so reading i
    // was taken at fmin + i * step.
    int64_t step() const;
    int64_t frequency(size_t i) const;
    // Index of the highest level that is not minus infinity.
    std::optional<size_t> strongest() const;
};

// A periodogram as the back end keeps it: from which node, and when it came.
struct Sweep {
    std::string node;      // MAC text of the topic it came on
    int64_t received = 0;  // the back end's clock on arrival, Unix seconds (UTC)
    Periodogram periodogram;
};

struct Announce {
    std::string mac_address;
    std::string short_name;
    std::string ip_addr;
    std::string latitude;   // as written in the document
    std::string longitude;
};

// On failure: nothing, and `error` says what is wrong with the document.
std::optional<Periodogram> parse_periodogram(std::string_view doc, std::string* error);
std::optional<Announce> parse_announce(std::string_view doc, std::string* error);

// A number as written to CSV and in summaries: shortest exact form, "-inf"
// for a zero reading.
std::string number_text(double value);

}  // namespace skarvelctl
