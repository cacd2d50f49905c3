// CSV rows of sweeps: the one writer of every command's rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cli.h"
#include "document.h"

namespace skarvelctl {

// The detector conversions the node averages into one reading.
inline constexpr int kConversionsPerReading = 3125;

// How a file's rows are laid out. A table of many sweeps leads each row
// with the sweep's time of arrival; scan's file of one sweep has no need.
struct RowLayout {
    Format format = Format::table;
    bool arrival = true;
    std::optional<double> inf_as;  // the level written for a zero reading, else -inf
};

// What a file starts with: the table's header line, nothing for rtl_power.
std::string csv_start(const RowLayout& layout);

// Appends one sweep's rows to `out`, line ends included.
// table: "[time,]frequency_hz,level_dbm" rows, one per reading, the time as
// 2017-07-03T09:05:07Z, the level in its shortest exact form. rtl_power: one
// row "date, time, hz_low, hz_high, hz_step, samples, dB, dB, ..." with
// hz_high = hz_low + readings x step and the levels with one decimal.
// Zero readings are -inf in both, or the layout's inf_as.
void append_rows(std::string& out, const Sweep& s, const RowLayout& layout);

// A Unix time in UTC as "2017-07-03 09:05:07".
std::string utc_text(int64_t t);

}  // namespace skarvelctl
