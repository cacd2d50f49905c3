/*
 * Turns `name = value` text into settings, first checking each value against its own rule.
 * read_file builds a table from setting name to a function that takes the value and returns an
 * empty string, or the reason it was refused. The record's functions write straight into the
 * Board_Settings they were given, while the host's go through the command-line options of the
 * matching name. One record lives here, started from the build's values; record() hands it out for
 * changing and Board_getSettings for reading. Nothing here locks it, so changes have to be
 * finished before other threads read it.
 */
#include "platform/host/settings_file.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "settings.h"

namespace host::settings {
namespace {

// sizeof counts the closing NUL, so 12 characters measure 13. The MAC text has to fill its field
// exactly; the texts below may be shorter. Without these checks, copy() in image() would cut a
// longer build value silently.
static_assert(sizeof(SKARVEL_MAC_TEXT) == BOARD_MAC_TEXT_SIZE, "the build's MAC text is 12 characters");
static_assert(sizeof(SKARVEL_SSID) <= BOARD_SSID_SIZE, "the build's network name fits the record");
static_assert(sizeof(SKARVEL_PASSPHRASE) <= BOARD_PASSPHRASE_SIZE, "the build's passphrase fits the record");
static_assert(sizeof(SKARVEL_BROKER_HOST) <= BOARD_HOST_SIZE, "the build's broker name fits the record");
static_assert(sizeof(SKARVEL_LATITUDE) <= BOARD_DEGREES_SIZE, "the build's latitude fits the record");
static_assert(sizeof(SKARVEL_LONGITUDE) <= BOARD_DEGREES_SIZE, "the build's longitude fits the record");

// A file beyond this is no settings file; reading stops there.
constexpr std::streamsize MAX_FILE_BYTES = 65536;

template <size_t N>
void copy(char (&field)[N], const std::string& text) {
    // Clearing the whole field first leaves no tail of a longer earlier value, and copying at most
    // N - 1 bytes keeps the last one NUL. An 8-byte field given 10 characters would keep 7, so the
    // settings check the length before they copy.
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N - 1));
}

// A text as an error shows it: quoted, with bytes a terminal would act on
// written as \xNN.
std::string shown(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (c >= 0x20 && c < 0x7f) {
            out += char(c);
        } else {
            // Holds a backslash, x, two digits and the NUL. The loop's unsigned char keeps byte
            // 0xc3 as \xc3; a negative char would widen to more digits than fit.
            char escaped[5];
            std::snprintf(escaped, sizeof(escaped), "\\x%02x", c);
            out += escaped;
        }
    }
    return cli::quoted(out);
}

bool all_of(const std::string& text, const std::function<bool(unsigned char)>& ok) {
    // The cast keeps bytes above 0x7f from reaching isdigit and isalnum as negative numbers, which
    // is undefined. An empty text passes, so callers that need content test for it themselves.
    return std::all_of(text.begin(), text.end(), [&](char c) { return ok(static_cast<unsigned char>(c)); });
}

bool printable_ascii(unsigned char c) { return c >= 0x20 && c < 0x7f; }

// Degrees as JSON writes a number: an optional minus, a whole part without
// leading zeros, an optional fraction.
bool degrees(const std::string& text, double limit) {
    size_t i = text.rfind('-', 0) == 0 ? 1 : 0;
    const size_t whole = text.find('.', i);
    // For "-12.50", i is 1 and the point is at 3, giving digits "12" and fraction "50". Without a
    // point the fraction counts as "0", so "12" passes, while "12." leaves it empty and is
    // refused.
    const std::string digits = text.substr(i, whole == std::string::npos ? std::string::npos : whole - i);
    const std::string fraction = whole == std::string::npos ? "0" : text.substr(whole + 1);
    const auto is_digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
    if (digits.empty() || (digits.size() > 1 && digits[0] == '0') || !all_of(digits, is_digit) ||
        fraction.empty() || !all_of(fraction, is_digit) || text.size() >= BOARD_DEGREES_SIZE)
        return false;
    // The text is known to be a plain number here, so strtod cannot meet an exponent, "inf" or
    // "nan". The limit itself is allowed: 90 passes for a latitude, 90.1 does not.
    return std::fabs(std::strtod(text.c_str(), nullptr)) <= limit;
}

using Take = std::function<std::string(const std::string& value)>;

// The record's settings: each takes its value or says why not.
std::map<std::string, Take> record_settings(Board_Settings& r) {
    // The functions hold `r` by reference, so the table must not outlive the record.
    return {
        {"mac_text",
         [&r](const std::string& v) {
             if (v.size() != 12 || !all_of(v, [](unsigned char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }))
                 return "mac_text must be 12 lower-case hexadecimal digits, not " + shown(v);
             copy(r.macText, v);
             return std::string();
         }},
        {"ssid",
         [&r](const std::string& v) {
             // Length counts bytes, not characters, and bytes from 0x80 up are allowed, so a UTF-8
             // name passes but uses up the room faster.
             if (v.empty() || v.size() >= BOARD_SSID_SIZE || !all_of(v, [](unsigned char c) { return c >= 0x20 && c != 0x7f; }))
                 return "ssid must be a network name of 1 to 32 bytes without control characters, not " + shown(v);
             copy(r.ssid, v);
             return std::string();
         }},
        {"security",
         [&r](const std::string& v) {
             // Comparing the whole text refuses "02" as well, which leaves a single digit for the
             // subtraction below.
             if (v != "0" && v != "2") return "security must be 0 (open) or 2 (WPA/WPA2), not " + shown(v);
             r.securityType = uint8_t(v[0] - '0');
             return std::string();
         }},
        {"passphrase",
         [&r](const std::string& v) {
             // Its text stays unsaid, even when it is wrong.
             if (v.size() < 8 || v.size() >= BOARD_PASSPHRASE_SIZE || !all_of(v, printable_ascii))
                 return std::string("passphrase must be 8 to 63 printable ASCII characters");
             copy(r.passphrase, v);
             return std::string();
         }},
        {"broker_host",
         [&r](const std::string& v) {
             // The colon admits IPv6 addresses. Only the characters are checked, not whether the
             // name is well formed or resolves.
             const auto host_char = [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-' || c == ':'; };
             if (v.empty() || v.size() >= BOARD_HOST_SIZE || !all_of(v, host_char))
                 return "broker_host must be a host name or address of 1 to 63 letters, digits, '.', '-' or ':', not " +
                        shown(v);
             copy(r.brokerHost, v);
             return std::string();
         }},
        {"broker_port",
         [&r](const std::string& v) {
             return cli::whole_value("broker_port", v, uint16_t(1), uint16_t(65535), r.brokerPort,
                                     "a whole number from 1 to 65535");
         }},
        {"latitude",
         [&r](const std::string& v) {
             if (!degrees(v, 90))
                 return "latitude must be decimal degrees from -90 to 90 in at most 23 characters, not " + shown(v);
             copy(r.latitude, v);
             return std::string();
         }},
        {"longitude",
         [&r](const std::string& v) {
             if (!degrees(v, 180))
                 return "longitude must be decimal degrees from -180 to 180 in at most 23 characters, not " + shown(v);
             copy(r.longitude, v);
             return std::string();
         }},
    };
}

// The host's own settings: the options of the same name, their errors
// worded with the setting's name.
void add_host_settings(std::map<std::string, Take>& takes, const cli::Options& hostOptions,
                       const std::filesystem::path& beside) {
    const struct {
        const char* name;
        const char* option;
        bool isPath;
    } hosts[] = {{"mac", "--mac", false}, {"rf_scene", "--rf-scene", true}, {"rf_seed", "--rf-seed", false},
                 {"rf_world", "--rf-world", true}};
    for (const auto& h : hosts) {
        auto option = std::find_if(hostOptions.begin(), hostOptions.end(),
                                   [&](const cli::Option& o) { return std::strcmp(o.name, h.option) == 0; });
        // A setting whose option is not offered stays out of the table, so read_file reports it as
        // unknown.
        if (option == hostOptions.end()) continue;
        // The option's function, the row and the directory are captured by value, because the
        // table row is gone once this function returns.
        takes[h.name] = [use = option->use, h, beside](const std::string& v) {
            // With settings in conf/node.txt, "a.json" becomes conf/a.json; an absolute path
            // replaces the directory. An empty value is passed on as it is, since joining it would
            // name the directory.
            const std::string value = h.isPath && !v.empty() ? (beside / v).string() : v;
            std::string error = use(value);
            if (error.rfind(h.option, 0) == 0) error = h.name + error.substr(std::strlen(h.option));
            // Swaps the option's quoting of the value for the escaped form. The length replaced
            // counts on cli::quoted adding one mark at each end.
            if (size_t at = error.rfind(cli::quoted(v)); at != std::string::npos)
                error.replace(at, v.size() + 2, shown(v));
            // A file named here is faulted here, not later under the option's name.
            if (error.empty() && h.isPath && !std::ifstream(value))
                error = std::string(h.name) + " cannot be read: " + shown(value) + ": " + std::strerror(errno);
            return error;
        };
    }
}

const char BLANKS[] = " \t";

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(BLANKS);
    // Text of blanks alone must leave here, as the arithmetic below needs a real position.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

}  // namespace

Board_Settings image() {
    Board_Settings s{};
    copy(s.macText, SKARVEL_MAC_TEXT);
    copy(s.ssid, SKARVEL_SSID);
    s.securityType = SKARVEL_SECURITY_TYPE;
    copy(s.passphrase, SKARVEL_PASSPHRASE);
    copy(s.brokerHost, SKARVEL_BROKER_HOST);
    s.brokerPort = SKARVEL_BROKER_PORT;
    copy(s.latitude, SKARVEL_LATITUDE);
    copy(s.longitude, SKARVEL_LONGITUDE);
    return s;
}

Board_Settings& record() {
    // Built on the first call only; later calls return the same record with whatever changes were
    // made to it.
    static Board_Settings r = image();
    return r;
}

bool read_file(const std::string& path, Board_Settings& r, const cli::Options& hostOptions, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    // One byte over the limit is asked for, so that a file of exactly 65536 bytes can be told from
    // a longer one.
    std::string content(MAX_FILE_BYTES + 1, '\0');
    if (in) in.read(content.data(), MAX_FILE_BYTES + 1);
    // A file shorter than the buffer sets both fail and end-of-file, which is the normal case.
    // Failure without end-of-file means it could not be opened or read.
    if (!in && !in.eof()) {
        *error = "cannot read the settings file " + shown(path) + ": " + std::strerror(errno);
        return false;
    }
    content.resize(size_t(in.gcount()));
    if (content.size() > size_t(MAX_FILE_BYTES)) {
        *error = path + ": a settings file has at most 65536 bytes";
        return false;
    }
    std::map<std::string, Take> takes = record_settings(r);
    // A bare file name has an empty parent path, so relative paths then start from the working
    // directory.
    add_host_settings(takes, hostOptions, std::filesystem::path(path).parent_path());
    std::map<std::string, int> seen;
    std::istringstream lines(content);
    std::string line;
    for (int number = 1; std::getline(lines, line); ++number) {
        const auto fail = [&](const std::string& why) {
            *error = path + ": line " + std::to_string(number) + ": " + why;
            return false;
        };
        // getline removes only the newline and trimmed() only spaces and tabs, so a CRLF file
        // would otherwise leave a carriage return in each value.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string content_of_line = trimmed(line);
        if (content_of_line.empty() || content_of_line[0] == '#') continue;
        // The first `=` splits the line, so a value may contain more of them. A `#` after the
        // value belongs to it: comments need a line of their own.
        const size_t eq = content_of_line.find('=');
        if (eq == std::string::npos) return fail("expected NAME = VALUE");
        const std::string name = trimmed(content_of_line.substr(0, eq));
        const auto take = takes.find(name);
        if (take == takes.end()) return fail("unknown setting " + shown(name));
        // emplace keeps the earlier entry when the name is already there, which gives the line
        // number for the message.
        if (auto [first, fresh] = seen.emplace(name, number); !fresh)
            return fail(name + " is set again; line " + std::to_string(first->second) + " set it first");
        if (std::string why = take->second(trimmed(content_of_line.substr(eq + 1))); !why.empty()) return fail(why);
    }
    return true;
}

}  // namespace host::settings

// Hands out the record itself, not a copy, so a held pointer sees later changes made through
// record().
const Board_Settings* Board_getSettings(void) { return &host::settings::record(); }
