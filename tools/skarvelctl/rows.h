// CSV rows of sweeps, one file holding many.
#pragma once

#include <cstdint>
#include <string>

#include "cli.h"
#include "document.h"

namespace skarvelctl {

// The detector conversions the node averages into one reading.
inline constexpr int kConversionsPerReading = 3125;

// What a file of `format` starts with: the table's header line, nothing
// for rtl_power.
std::string csv_start(Format format);

// One sweep's rows, line ends included.
// table: "time,frequency_hz,level_dbm" rows, one per reading, the time as
// 2017-07-03T09:05:07Z. rtl_power: one row "date, time, hz_low, hz_high,
// hz_step, samples, dB, dB, ..." with hz_high = hz_low + readings x step.
// Zero readings are -inf in both.
std::string csv_rows(const Sweep& s, Format format);

// A Unix time in UTC as "2017-07-03 09:05:07".
std::string utc_text(int64_t t);

}  // namespace skarvelctl
