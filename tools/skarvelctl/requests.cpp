/*
 * Forms the topics and JSON requests sent to a node, and writes and checks the time text that
 * set_time carries. Topics puts its prefix before each topic it builds, and origin() reads the MAC
 * text back out of a received one. time_text() and valid_time_text() share the month table, so
 * what one writes the other accepts for an ordinary UTC time.
 */
#include "requests.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <vector>

namespace skarvelctl {

namespace {

const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                             "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

const std::string kClients = "skarvel/clients/";

}  // namespace

std::string Topics::command(std::string_view mac) const {
    return prefix + kClients + "command/" + std::string(mac);
}

std::string Topics::data(std::string_view mac) const {
    return prefix + kClients + "data/" + std::string(mac);
}

std::string Topics::command_to_all() const { return prefix + kClients + "command_to_all/"; }
std::string Topics::every_announce() const { return prefix + kClients + "announce/+"; }
std::string Topics::every_data() const { return prefix + kClients + "data/+"; }

// The announce test includes the prefix, so the same topic under another prefix is not flagged as
// one. Any other topic yields its last level; without a slash, npos + 1 wraps to 0 and the whole
// topic is taken.
Topics::Origin Topics::origin(std::string_view topic) const {
    std::string announce = prefix + kClients + "announce/";
    if (topic.rfind(announce, 0) == 0) return {std::string(topic.substr(announce.size())), true};
    return {std::string(topic.substr(topic.rfind('/') + 1)), false};
}

// The numbers stand in another order than the parameters. The constant gain comes last, which
// leaves a comma after fmax too.
std::string scan_request(int32_t fmin, int32_t fmax, int32_t nsamples) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "{\"command\": \"scan\", \"nsamples\": %d, \"fmin\": %d, \"fmax\": %d, \"gain\": 1}",
                  nsamples, fmin, fmax);
    return buf;
}

// The text is put between the quotes unescaped, so it must hold no quote or backslash; a text that
// valid_time_text() accepts has neither.
std::string set_time_request(std::string_view time_text) {
    return "{\"command\": \"set_time\", \"time\": \"" + std::string(time_text) + "\"}";
}

std::string time_text(const std::tm& utc) {
    char buf[64];
    // The remainders keep the table indexes in bounds for non-negative fields. tm_year counts from
    // 1900, so 117 prints as 2017.
    std::snprintf(buf, sizeof buf, "%s %s %02d %02d:%02d:%02d UTC %04d", kDays[utc.tm_wday % 7],
                  kMonths[utc.tm_mon % 12], utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  utc.tm_year + 1900);
    return buf;
}

namespace {

// Empty parts are kept: "a::b" gives "a", "" and "b". A doubled blank in a time text thus makes
// seven fields and fails the count of six.
std::vector<std::string_view> split(std::string_view s, char at) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        size_t end = s.find(at, start);
        parts.push_back(s.substr(start, end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// An empty text fails here, though std::all_of alone would pass it.
bool all_of(std::string_view s, bool (*ok)(char)) {
    return !s.empty() && std::all_of(s.begin(), s.end(), ok);
}

// std::isalpha is undefined for negative values other than EOF, which a plain char may hold.
bool letter(char c) { return std::isalpha(static_cast<unsigned char>(c)); }
bool digit(char c) { return c >= '0' && c <= '9'; }
bool zone_char(char c) { return letter(c) || digit(c) || c == '+' || c == '-'; }

// A decimal of `min_digits` to `max_digits` digits with a value from lo to hi.
bool number(std::string_view s, size_t min_digits, size_t max_digits, int lo, int hi) {
    // The length is checked before the sum is built, so with the four digits at most used below
    // `v` cannot overflow.
    if (s.size() < min_digits || s.size() > max_digits || !all_of(s, digit)) return false;
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v >= lo && v <= hi;
}

}  // namespace

bool valid_time_text(std::string_view text) {
    std::vector<std::string_view> f = split(text, ' ');
    if (f.size() != 6) return false;
    std::vector<std::string_view> hms = split(f[3], ':');
    // hms.size() must be tested before hms is indexed. The weekday need only be letters and is not
    // matched to the date, nor is the day to the month's length. Second 60 admits a leap second.
    return all_of(f[0], letter) && std::find(std::begin(kMonths), std::end(kMonths), f[1]) != std::end(kMonths) &&
           number(f[2], 1, 2, 1, 31) && hms.size() == 3 && number(hms[0], 1, 2, 0, 23) &&
           number(hms[1], 2, 2, 0, 59) && number(hms[2], 2, 2, 0, 60) && all_of(f[4], zone_char) &&
           number(f[5], 4, 4, 0, 9999);
}

}  // namespace skarvelctl
