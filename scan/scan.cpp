// Scan requests and the sweep.
#include "scan/scan.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "node/node_app.h"
#include "rf/adc_read.h"
#include "rf/pll.h"
#include "scan/scan_data.h"
#include "scan/sweep_plan.h"
#include "uart_term/uart_term.h"
#include "kernel.h"

uint8_t data[SCAN_MAX_READINGS];

namespace {

// A request value: where its text starts in the payload, how long it is and
// the number it reads as.
struct ScanValue {
    const char* text;
    int len;
    int32_t value;
};

// Reads like atoi, but a number beyond the 32-bit range saturates.
int32_t to_int32(const char* text) {
    long long v = strtoll(text, NULL, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return (int32_t)v;
}

// Finds `key` and takes the value `offset` characters after its first letter,
// up to the next comma; only a last member, with no comma after it, ends at
// the closing brace or the end of the text. False when the key is absent.
bool find_value(const char* msg, const char* key, size_t offset, ScanValue* out) {
    const char* at = strstr(msg, key);
    if (at == NULL) return false;
    const size_t room = strlen(at);
    out->text = at + (offset < room ? offset : room);
    const char* comma = strchr(out->text, ',');
    out->len = comma != NULL ? (int)(comma - out->text) : (int)strcspn(out->text, "}");
    out->value = to_int32(out->text);
    return true;
}

// A value's line: its text as the request gave it, escaped, then what it reads as.
void report_found(const char* label, const ScanValue& v, int32_t shown) {
    char end[16];
    snprintf(end, sizeof(end), "\t%d\n\r", (int)shown);
    ReportEscaped(label, v.text, v.len, end);
}

// Steps the sweep makes: -1 when it would never reach fmax (a step of 0) or
// would need more readings than `data` holds.
int64_t sweep_steps(int64_t fmin, int64_t fmax, int64_t step) {
    if (fmin > fmax) return 0;
    if (step <= 0) return -1;
    const int64_t steps = sweep_step_count(fmin, fmax, step);
    return steps > SCAN_MAX_READINGS ? -1 : steps;
}

// The job is refused when the sweep could not finish it or `data` could not
// hold its readings: the document carries n_samples of them even when the
// sweep makes no step.
bool sweep_fits(const scan_vals& job) {
    if (job.n_samples < 0) {
        Report("Negative n_samples value received!\n\n\r");
        return false;
    }
    const int64_t step = step_size(job.fmin, job.fmax, job.n_samples);
    if (job.n_samples > SCAN_MAX_READINGS || sweep_steps(job.fmin, job.fmax, step) < 0) {
        Report("Step size %lld needs more than %d steps, canceling...\n\n\r", (long long)step,
               SCAN_MAX_READINGS);
        return false;
    }
    return true;
}

}  // namespace

scan_vals initScan(msgQueue queueElem, uint32_t topicOffset, uint32_t payloadOffset) {
    (void)topicOffset;
    const scan_vals none = {0, 0, 0};
    const char* msg = (const char*)queueElem.msgPtr + payloadOffset;
    ScanValue n, lo, hi;
    if (!find_value(msg, "nsamples", 10, &n)) {
        Report("Scan received without n_samples value, canceling...\n\n\r");
        return none;
    }
    const int32_t count = readings_requested(n.value);
    report_found("Found n_samples val: ", n, count);
    if (!find_value(msg, "fmin", 6, &lo)) {
        Report("FMIN not given! Exiting...\n\n\r");
        return none;
    }
    report_found("Found fmin val: ", lo, lo.value);
    if (!find_value(msg, "fmax", 6, &hi)) {
        Report("FMAX not given! Exiting...\n\n\r");
        return none;
    }
    report_found("Found fmax val: ", hi, hi.value);
    if (lo.value == 0 || hi.value == 0 || count == 0) {
        Report("Zero freq value received!\n\n\r");
        return none;
    }
    const scan_vals job = {lo.value, hi.value, count};
    if (!sweep_fits(job)) return none;
    Report("Scanning from:\n\rMin:\t%d MHz\n\rMax:\t%d MHz\n\rN_Samples:\t%d\n\r",
           (int)(job.fmin / 1000000), (int)(job.fmax / 1000000), (int)job.n_samples);
    return job;
}

void ScanHelper(int32_t fmin_val, int32_t fmax_val, int32_t n_samples_val) {
    uint8_t* readings = Scan(fmin_val, fmax_val, n_samples_val);
    Report("data returned\n\r");
    buildScanData(readings, fmin_val, fmax_val, n_samples_val);
    SendScanData();
}

uint8_t* Scan(int32_t fmin_val, int32_t fmax_val, int32_t n_samples) {
    const int64_t step = n_samples != 0 ? step_size(fmin_val, fmax_val, n_samples) : 0;
    Report("Num samples: %d\n\r", (int)n_samples);
    Report("Step Size: %lld\n\r", (long long)step);
    // The bound keeps a job that initScan did not vet inside `data`.
    const int64_t steps = sweep_steps(fmin_val, fmax_val, step);
    int64_t f = fmin_val;
    for (int64_t index = 0; index < steps; index++, f += step) {
        tune_PLL((float)(int32_t)(f / 1000000), PLL_SPI);
        Report("Target set:\t%d\n\r", (int)(f / 1000000));
        const uint32_t level = ReadADC();
        data[index] = (uint8_t)(level / 1000);
    }
    Report("Done\n\r");
    return data;
}
