/*
 * Builds the JUnit XML report as one string. junit() first counts the failures and sums the
 * seconds, because the testsuite tag in front of the cases carries those totals, then appends one
 * testcase per result. The texts of scenarios and results pass through xml_escape() on their way
 * in.
 */
#include "junit.h"

#include <cstdio>

namespace sweeprun {

std::string xml_escape(const std::string& text) {
    std::string out;
    // Unsigned, so that UTF-8 bytes from 0x80 up pass unchanged; as negative chars they would fall
    // under the 0x20 test. A byte 0x1b becomes the four characters \x1b.
    for (unsigned char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof(buf), "\\x%02x", c);
                out += buf;
            } else {
                out += char(c);
            }
        }
    }
    return out;
}

std::string junit(const std::vector<Scenario>& scenarios, const std::vector<Result>& results) {
    size_t failures = 0;
    double total = 0;
    for (const auto& r : results) failures += r.passed ? 0 : 1, total += r.seconds;
    char head[160];
    std::snprintf(head, sizeof(head), "<testsuite name=\"sweeprun\" tests=\"%zu\" failures=\"%zu\" errors=\"0\" time=\"%.3f\">\n",
                  results.size(), failures, total);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites>\n";
    out += head;
    // The two lists run in parallel: scenarios[i] must be the scenario that gave results[i].
    for (size_t i = 0; i < results.size(); i++) {
        char time[32];
        std::snprintf(time, sizeof(time), "%.3f", results[i].seconds);
        out += "  <testcase classname=\"" + xml_escape(scenarios[i].file) + "\" name=\"" + xml_escape(scenarios[i].name) +
               "\" time=\"" + time + "\">\n";
        if (!results[i].passed)
            out += "    <failure message=\"" + xml_escape(results[i].failure) + "\">" + xml_escape(results[i].report) +
                   "</failure>\n";
        out += "    <system-out>" + xml_escape(results[i].report) + "</system-out>\n  </testcase>\n";
    }
    return out + "</testsuite>\n</testsuites>\n";
}

}  // namespace sweeprun
