// The network processor's settings and its options on the command line of sweepnode.
#include <cstring>

#include "platform/nwp/nwp_host.h"

namespace host::nwp {
namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Like the other option handlers here, returns an empty string on success and the error message
// otherwise.
std::string access_point(Settings& s, const std::string& v) {
    size_t colon = v.find(':');
    // Splits at the first colon: "lab:a:b" is the network "lab" with passphrase "a:b", so a name
    // cannot hold a colon. "lab" and "lab:" both give an open network.
    AccessPoint ap{v.substr(0, colon), colon == std::string::npos ? "" : v.substr(colon + 1)};
    if (ap.name.empty() || ap.name.size() > 32)
        return "--ap must be NAME[:PASSPHRASE] with a name of 1 to 32 bytes, not " + cli::quoted(v);
    if (ap.passphrase.size() > 63)
        return "--ap must have a passphrase of at most 63 characters, not " + cli::quoted(v);
    // Added only after both checks. The order counts, as a lookup takes the first access point
    // with a matching name.
    s.aps.push_back(ap);
    return "";
}

std::string mac(Settings& s, const std::string& v) {
    uint8_t bytes[6];
    // Six digit pairs and five colons make 17 characters. Checking this first keeps every index
    // below inside the string.
    bool ok = v.size() == 17;
    for (size_t i = 0; ok && i < 6; i++) {
        int hi = hex_digit(v[3 * i]);
        int lo = hex_digit(v[3 * i + 1]);
        // Each byte takes three characters, except the last, which has no colon after it.
        ok = hi >= 0 && lo >= 0 && (i == 5 || v[3 * i + 2] == ':');
        // "9a" gives 9 * 16 + 10 = 154. A bad digit gives a meaningless value, but it also ends
        // the loop and the bytes are dropped.
        bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    if (!ok) return "--mac must be six hexadecimal bytes as XX:XX:XX:XX:XX:XX, not " + cli::quoted(v);
    // Copied only once all six bytes have parsed, so a bad option leaves the former address whole.
    std::memcpy(s.mac, bytes, sizeof(bytes));
    return "";
}

std::string flag(bool& field) {
    field = true;
    return "";
}

}  // namespace

// The handlers keep a reference to the settings, so these must outlive the returned options.
cli::Options options(Settings& s) {
    return {
        {"--no-ap", false, [&s](const std::string&) { return flag(s.noDefaultAp); },
         "  --no-ap                take the configured access point off the air\n"},
        {"--ap", true, [&s](const std::string& v) { return access_point(s, v); },
         "  --ap NAME[:PASSPHRASE] put another access point on the air (open without a\n"
         "                         passphrase); may be given more than once\n"},
        {"--join-ms", true,
         [&s](const std::string& v) {
             // Zero is allowed: the join is then due at once, and its events come as soon as the
             // event thread runs.
             return cli::whole_value("--join-ms", v, uint32_t(0), UINT32_MAX, s.joinMs,
                                     "a whole number of milliseconds");
         },
         "  --join-ms MS           time from a join request to the connect and address\n"
         "                         events (default 1500)\n"},
        {"--mac", true, [&s](const std::string& v) { return mac(s, v); },
         "  --mac XX:XX:XX:XX:XX:XX  MAC address of the network processor: the banner\n"
         "                         and the client identifier follow it, the topics\n"
         "                         follow mac_text of --settings (default\n"
         "                         98:84:e3:f6:64:3f)\n"},
        {"--broker", true, [&s](const std::string& v) { return cli::host_port("--broker", v, s.brokerHost, s.brokerPort); },
         "  --broker HOST:PORT     send the connection to the configured broker there\n"
         "                         (default: the configured name through the resolver)\n"},
        {"--ap-role", false, [&s](const std::string&) { return flag(s.apRole); },
         "  --ap-role              the network processor comes up in the access-point role\n"},
    };
}

// Created on the first call, and the same object each time, so that what the options write is what
// the processor and the network read.
Settings& settings() {
    static Settings& s = *new Settings;  // never destroyed: the event thread outlives main
    return s;
}

}  // namespace host::nwp
