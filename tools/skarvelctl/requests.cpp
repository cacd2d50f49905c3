#include "requests.h"

#include <cstdio>
#include <regex>

namespace skarvelctl {

namespace {

const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                             "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

}  // namespace

std::string command_topic(std::string_view mac) {
    return "skarvel/clients/command/" + std::string(mac);
}

std::string data_topic(std::string_view mac) { return "skarvel/clients/data/" + std::string(mac); }

std::string scan_request(int32_t fmin, int32_t fmax, int32_t nsamples) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "{\"command\": \"scan\", \"nsamples\": %d, \"fmin\": %d, \"fmax\": %d, \"gain\": 1}",
                  nsamples, fmin, fmax);
    return buf;
}

std::string set_time_request(std::string_view time_text) {
    return "{\"command\": \"set_time\", \"time\": \"" + std::string(time_text) + "\"}";
}

std::string time_text(const std::tm& utc) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d UTC %04d", kDays[utc.tm_wday % 7],
                  kMonths[utc.tm_mon % 12], utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  utc.tm_year + 1900);
    return buf;
}

bool valid_time_text(std::string_view text) {
    static const std::regex form(
        "[A-Za-z]+ (January|February|March|April|May|June|July|August|September|October|November|"
        "December) ([0-9]{1,2}) ([0-9]{1,2}):([0-9]{2}):([0-9]{2}) [A-Za-z0-9+-]+ [0-9]{4}");
    std::match_results<std::string_view::const_iterator> m;
    if (!std::regex_match(text.begin(), text.end(), m, form)) return false;
    int day = std::stoi(m[2].str()), hour = std::stoi(m[3].str());
    int minute = std::stoi(m[4].str()), second = std::stoi(m[5].str());
    return day >= 1 && day <= 31 && hour <= 23 && minute <= 59 && second <= 60;
}

}  // namespace skarvelctl
