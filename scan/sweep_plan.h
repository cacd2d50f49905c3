// How a scan request's sample count and range become the sweep's readings.
// The node sweeps by these rules; the back end and the panel read its
// documents by the same ones, so they live here alone.
#pragma once

#include <cstdint>

// The node holds this many readings of one sweep at most.
#define SCAN_MAX_READINGS 1026

// A request's "nsamples" asks for four times the readings the node takes.
constexpr int32_t readings_requested(int32_t nsamples) { return nsamples / 4; }

// Hz between readings: the range, ends included, over the reading count,
// truncated. The caller sees to a count above zero.
constexpr int64_t step_size(int64_t fmin, int64_t fmax, int64_t n_samples) { return (fmax - fmin + 1) / n_samples; }

// Steps a sweep from fmin by `step` takes up to fmax, both ends included.
// The caller sees to fmin <= fmax and a step above zero.
constexpr int64_t sweep_step_count(int64_t fmin, int64_t fmax, int64_t step) { return (fmax - fmin) / step + 1; }
