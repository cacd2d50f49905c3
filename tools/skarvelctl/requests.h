// What the back end sends, in the exact forms the node's parsers read.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace skarvelctl {

// The node's topics, each behind `prefix`: empty on the node's own broker,
// the site's prefix on a central broker that a site broker is bridged to.
struct Topics {
    std::string prefix;

    std::string command(std::string_view mac) const;
    std::string data(std::string_view mac) const;
    std::string command_to_all() const;
    std::string every_announce() const;
    std::string every_data() const;
    // The MAC text of an announce or data topic, and which of the two it is.
    struct Origin {
        std::string mac;
        bool announce = false;
    };
    Origin origin(std::string_view topic) const;
};

// The node finds each key by its text and reads its value up to the next
// comma, so every number is followed by one.
std::string scan_request(int32_t fmin, int32_t fmax, int32_t nsamples);

// The node skips the three characters after "time" (colon, blank, quote)
// and splits the value at single blanks and colons up to the closing quote.
std::string set_time_request(std::string_view time_text);

// "Monday July 03 09:05:07 UTC 2017" for a broken-down UTC time.
std::string time_text(const std::tm& utc);
// Whether a text has that form with a full month name and values in range.
bool valid_time_text(std::string_view text);

}  // namespace skarvelctl
