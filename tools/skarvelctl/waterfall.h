// Many sweeps of one node's job as one picture: a waterfall (time down,
// frequency across, level in colour) under the last sweep and the
// peak-hold, minimum-hold and average traces.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "document.h"

namespace skarvelctl {

class Waterfall {
public:
    // The first sweep sets the node and the job; a later sweep of another
    // node, range or count is refused (false).
    bool add(const Sweep& s);
    size_t sweeps() const { return sweeps_; }
    // A self-contained SVG; at least one sweep must have been added.
    std::string svg() const;

    // At most this many rows: beyond it, neighbouring rows merge, so a day
    // of sweeps keeps its shape in bounded memory.
    static constexpr size_t kMaxRows = 512;

private:
    struct Row {
        int64_t time;               // arrival of its first sweep
        std::vector<float> levels;  // the strongest of its sweeps, reading by reading
    };

    std::string node_;
    int64_t fmin_ = 0, fmax_ = 0, step_ = 0;
    int64_t first_ = 0, last_time_ = 0;
    size_t sweeps_ = 0;
    std::vector<double> last_, peak_, minimum_, power_;  // power_: sum in mW
    std::vector<Row> rows_;
    size_t per_row_ = 1, in_last_row_ = 0;

    void add_row(int64_t time, const std::vector<double>& levels);
};

}  // namespace skarvelctl
