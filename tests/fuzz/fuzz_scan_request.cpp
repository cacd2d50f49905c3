// initScan over arbitrary payloads on the node's own command topic, copied by
// the broker event callback as the library delivers them. An accepted job
// must be one the sweep can finish inside the readings array, with no more
// readings in its document than the array holds, and its summary is the
// console's last text.
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_support.h"
#include "scan/scan.h"
#include "tests/support/node_texts.h"

namespace {

void check_job(const scan_vals& job, const std::string& text) {
    const bool none = job.fmin == 0 && job.fmax == 0 && job.n_samples == 0;
    if (none) return;
    fuzz::check(job.fmin != 0 && job.fmax != 0 && job.n_samples > 0, "an accepted job has every value");
    fuzz::check(job.n_samples <= SCAN_MAX_READINGS, "the document's readings fit");
    if (job.fmin <= job.fmax) {
        const int64_t step = step_size(job.fmin, job.fmax, job.n_samples);
        fuzz::check(step > 0, "the sweep advances");
        fuzz::check(sweep_step_count(job.fmin, job.fmax, step) <= SCAN_MAX_READINGS, "the readings fit");
    }
    char summary[160];
    snprintf(summary, sizeof(summary), "Scanning from:\n\rMin:\t%d MHz\n\rMax:\t%d MHz\n\rN_Samples:\t%d\n\r",
             job.fmin / 1000000, job.fmax / 1000000, job.n_samples);
    const std::string tail = summary;
    fuzz::check(text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0,
                "the job's summary ends the console text");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::start_messaging(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    fuzz::with_copy(node_texts::OWN_TOPIC.c_str(), bytes, size, [](msgQueue* e, uint32_t payloadOffset) {
        check_job(initScan(*e, sizeof(publishMsgHeader), payloadOffset), fuzz::quoted_console());
    });
    return 0;
}
