/*
 * Builds the whole JUnit XML document as one string: a first pass sums failures and time for the
 * suite's opening tag, a second writes one testcase per result. results[i] belongs to
 * scenarios[i], so both lists need the same order, and scenarios at least as many entries.
 */
#include "junit.h"

#include <cstdio>

#include "plot.h"

namespace sweeprun {

using skarvelctl::plot::escaped;

std::string junit(const std::vector<Scenario>& scenarios, const std::vector<Result>& results) {
    size_t failures = 0;
    double total = 0;
    for (const auto& r : results) failures += r.passed ? 0 : 1, total += r.seconds;
    char head[160];
    std::snprintf(head, sizeof(head), "<testsuite name=\"sweeprun\" tests=\"%zu\" failures=\"%zu\" errors=\"0\" time=\"%.3f\">\n",
                  results.size(), failures, total);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    out += head;
    for (size_t i = 0; i < results.size(); i++) {
        char time[32];
        std::snprintf(time, sizeof(time), "%.3f", results[i].seconds);
        out += "  <testcase classname=\"" + escaped(scenarios[i].file) + "\" name=\"" + escaped(scenarios[i].name) +
               "\" time=\"" + time + "\">\n";
        // A failed case carries its report twice, here and in system-out; a passed one only in
        // system-out.
        if (!results[i].passed)
            out += "    <failure message=\"" + escaped(results[i].failure) + "\">" + escaped(results[i].report) +
                   "</failure>\n";
        out += "    <system-out>" + escaped(results[i].report) + "</system-out>\n  </testcase>\n";
    }
    return out + "</testsuite>\n</testsuites>\n";
}

}  // namespace sweeprun
