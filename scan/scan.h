// Scan requests and the sweep.
#pragma once

#include <cstdint>

#include "node/work_queue.h"
#include "scan/sweep_plan.h"

// All three are zero when initScan refuses a request; otherwise fmin and fmax are in Hz and
// n_samples is a quarter of the requested nsamples.
typedef struct {
    int32_t fmin;
    int32_t fmax;
    int32_t n_samples;
} scan_vals;

extern uint8_t data[SCAN_MAX_READINGS];

scan_vals initScan(msgQueue queueElem, uint32_t topicOffset, uint32_t payloadOffset);
void ScanHelper(int32_t fmin_val, int32_t fmax_val, int32_t n_samples_val);
uint8_t* Scan(int32_t fmin_val, int32_t fmax_val, int32_t n_samples);
