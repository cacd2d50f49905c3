// Command line of sweepnode: the virtual board's options.
#include "host/options.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace host {
namespace {

// One row of the option table. The name is stored without its leading dashes, because
// parse_options cuts them off before the lookup. A row with takesValue false has its function
// called with an empty string.
struct Option {
    const char* name;
    bool takesValue;
    // Applies the value; false with `error` set when it is not acceptable.
    bool (*apply)(Options& o, const std::string& value, std::string* error);
};

// Accepts decimal digits only, up to and including `max`. `out` is written only on success, so
// callers may pass an uninitialised variable as long as they stop on false. Leading zeros pass:
// "007" gives 7.
bool whole_number(const std::string& text, unsigned long long max, unsigned long long* out) {
    // strtoull would skip leading blanks and accept a sign, turning "-1" into a huge unsigned
    // number. Asking for a digit first rules out both, and the empty string.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    // strtoull signals overflow through errno and does not clear it on success, so a value left by
    // an earlier call would make a good number look out of range.
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v > max) return false;
    *out = v;
    return true;
}

// The result is false in every case, so a check can set its message and refuse in a single return
// statement.
bool bad(std::string* error, const char* name, const std::string& value, const char* wanted) {
    *error = std::string("bad value '") + value + "' for --" + name + ": " + wanted;
    return false;
}

bool time_scale(Options& o, const std::string& v, std::string* error) {
    char* end = nullptr;
    // An empty value leaves `end` null, which is why the next test asks v.empty() before it reads
    // through `end`. strtod also parses "inf" and "nan", and "1e999" overflows to infinity;
    // isfinite turns all three away. Exponents are fine: "1e3" gives 1000.
    double scale = v.empty() ? 0 : std::strtod(v.c_str(), &end);
    if (v.empty() || *end != '\0' || !std::isfinite(scale) || scale <= 0)
        return bad(error, "time-scale", v, "a positive number");
    o.timeScale = scale;
    return true;
}

bool heap(Options& o, const std::string& v, std::string* error) {
    unsigned long long bytes;
    // The limit 1 << 30 is the 1073741824 of the message. Zero is a valid whole number, so it
    // needs its own test, which runs only once whole_number has filled `bytes`.
    if (!whole_number(v, 1ull << 30, &bytes) || bytes == 0)
        return bad(error, "heap", v, "a whole number of bytes, 1 to 1073741824");
    o.heapBytes = bytes;
    return true;
}

// Common check of the options that name a file. Only an empty name is refused; the file is not
// opened here, so a missing one goes unnoticed during parsing.
bool text(std::string& field, const char* name, const std::string& v, std::string* error) {
    if (v.empty()) return bad(error, name, v, "a file name");
    field = v;
    return true;
}

bool trace_file(Options& o, const std::string& v, std::string* error) {
    return text(o.traceFile, "trace", v, error);
}

bool rf_scene(Options& o, const std::string& v, std::string* error) {
    return text(o.rfScene, "rf-scene", v, error);
}

bool vcd_file(Options& o, const std::string& v, std::string* error) {
    return text(o.vcdFile, "vcd", v, error);
}

// [HOST:]PORT with HOST an IPv4 address or localhost.
bool panel(Options& o, const std::string& v, std::string* error) {
    const char* wanted = "[HOST:]PORT, HOST an IPv4 address or localhost, PORT 0 to 65535";
    size_t colon = v.rfind(':');
    std::string hostName = colon == std::string::npos ? "127.0.0.1" : v.substr(0, colon);
    unsigned long long port;
    if (!whole_number(v.substr(colon == std::string::npos ? 0 : colon + 1), 65535, &port))
        return bad(error, "panel", v, wanted);
    // inet_pton understands numeric addresses only, so localhost has to be replaced before the
    // call. Other names fail there, and so does the empty host of ":8080".
    if (hostName == "localhost") hostName = "127.0.0.1";
    struct in_addr address;
    if (inet_pton(AF_INET, hostName.c_str(), &address) != 1) return bad(error, "panel", v, wanted);
    o.panel = true;
    o.panelHost = hostName;
    o.panelPort = static_cast<uint16_t>(port);
    return true;
}

bool rf_seed(Options& o, const std::string& v, std::string* error) {
    unsigned long long seed;
    // The limit is the largest uint32_t, so the cast below cannot lose bits: 4294967295 is kept
    // and 4294967296 is refused.
    if (!whole_number(v, UINT32_MAX, &seed))
        return bad(error, "rf-seed", v, "a whole number, 0 to 4294967295");
    o.rfSeed = static_cast<uint32_t>(seed);
    return true;
}

bool join_ms(Options& o, const std::string& v, std::string* error) {
    unsigned long long ms;
    if (!whole_number(v, UINT32_MAX, &ms))
        return bad(error, "join-ms", v, "a whole number of milliseconds");
    o.joinMs = static_cast<uint32_t>(ms);
    return true;
}

// Flags can ignore their value, since parse_options has already refused a form like
// "--hw-timing=x". They only switch on; giving one twice changes nothing.
bool hw_timing(Options& o, const std::string&, std::string*) {
    o.hwTiming = true;
    return true;
}

bool no_ap(Options& o, const std::string&, std::string*) {
    o.noDefaultAp = true;
    return true;
}

bool ap_role(Options& o, const std::string&, std::string*) {
    o.apRole = true;
    return true;
}


bool access_point(Options& o, const std::string& v, std::string* error) {
    // The first colon splits, so a passphrase may contain colons but a name cannot: "cafe:a:b" is
    // the network "cafe" with passphrase "a:b". Both "cafe" and "cafe:" give an empty passphrase,
    // which means an open network.
    size_t colon = v.find(':');
    AccessPoint ap{v.substr(0, colon), colon == std::string::npos ? "" : v.substr(colon + 1)};
    if (ap.name.empty() || ap.name.size() > 32)
        return bad(error, "ap", v, "NAME[:PASSPHRASE], a name of 1 to 32 bytes");
    if (ap.passphrase.size() > 63)
        return bad(error, "ap", v, "a passphrase of at most 63 characters");
    // Appends where the other options overwrite, so repeated --ap options add up in the order
    // given, duplicates included.
    o.aps.push_back(ap);
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool mac(Options& o, const std::string& v, std::string* error) {
    uint8_t bytes[6];
    // Six pairs of digits and five colons make 17 characters. Checking the length first keeps
    // every index below in range: pair i starts at 3 * i, and the last one ends at 16.
    bool ok = v.size() == 17;
    for (size_t i = 0; ok && i < 6; i++) {
        int hi = hex_digit(v[3 * i]);
        int lo = hex_digit(v[3 * i + 1]);
        // The last pair has no colon after it. A bad digit gives -1 and ends the loop; the
        // meaningless byte stored below is then dropped, because `bytes` is copied to the options
        // only when all six pairs passed.
        ok = hi >= 0 && lo >= 0 && (i == 5 || v[3 * i + 2] == ':');
        bytes[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    if (!ok) return bad(error, "mac", v, "six hexadecimal bytes as XX:XX:XX:XX:XX:XX");
    std::memcpy(o.mac, bytes, sizeof(bytes));
    return true;
}

bool broker(Options& o, const std::string& v, std::string* error) {
    // Splitting at the last colon leaves the colons of an IPv6 address in the host. "[::1]:1883"
    // gives "[::1]", and the brackets are then removed to store "::1" with port 1883. A value
    // without a colon leaves the host empty and is refused below.
    size_t colon = v.rfind(':');
    std::string hostName = colon == std::string::npos ? "" : v.substr(0, colon);
    if (hostName.size() > 2 && hostName.front() == '[' && hostName.back() == ']')
        hostName = hostName.substr(1, hostName.size() - 2);
    unsigned long long port = 0;
    if (hostName.empty() || !whole_number(v.substr(colon + 1), 65535, &port) || port == 0)
        return bad(error, "broker", v, "HOST:PORT with a port from 1 to 65535");
    o.brokerHost = hostName;
    o.brokerPort = static_cast<uint16_t>(port);
    return true;
}

// Adding an option takes a row here, a function above, a field in Options and its lines in
// usage(). Row order does not matter, as find compares whole names; --help has no row because
// parse_options handles it first.
const Option OPTIONS[] = {
    {"time-scale", true, time_scale}, {"heap", true, heap},       {"hw-timing", false, hw_timing},
    {"trace", true, trace_file},      {"rf-scene", true, rf_scene}, {"rf-seed", true, rf_seed},
    {"no-ap", false, no_ap},          {"ap", true, access_point}, {"join-ms", true, join_ms},
    {"mac", true, mac},               {"broker", true, broker},   {"ap-role", false, ap_role},
    {"vcd", true, vcd_file},          {"panel", true, panel},
};

const Option* find(const std::string& name) {
    for (const Option& option : OPTIONS)
        if (name == option.name) return &option;
    return nullptr;
}

}  // namespace

// The object is allocated once and never deleted, so no destructor runs at exit while another
// thread might still read it. Access is not locked: parse before starting threads that read the
// options.
Options& options() {
    static Options& o = *new Options;
    return o;
}

// This text is fixed. The defaults it quotes, such as 32768 and 1500, repeat the initialisers in
// Options, so a change there has to be made here as well.
const char* usage() {
    return "Usage: sweepnode [OPTION]...\n"
           "The skarvel node firmware on a virtual board; its console is this terminal.\n"
           "\n"
           "  --time-scale N         run the kernel clock N times faster than real time (default 1)\n"
           "  --heap BYTES           size of the kernel heap (default 32768)\n"
           "  --hw-timing            take the board's times: 32 us per SPI frame, 16 us per ADC\n"
           "                         conversion, 115200 baud on the console (default: no delay)\n"
           "  --trace FILE           write each board event (SPI frame, LED level, button press)\n"
           "                         to FILE as one JSON object per line\n"
           "  --rf-scene FILE        load the RF scene the detector sees from FILE\n"
           "                         (default: the built-in scene)\n"
           "  --rf-seed N            seed of the detector noise (default 1)\n"
           "  --no-ap                take the configured access point off the air\n"
           "  --ap NAME[:PASSPHRASE] put another access point on the air (open without a\n"
           "                         passphrase); may be given more than once\n"
           "  --join-ms MS           time from a join request to the connect and address\n"
           "                         events (default 1500)\n"
           "  --mac XX:XX:XX:XX:XX:XX  MAC address of the network processor\n"
           "                         (default 98:84:e3:f6:64:3f)\n"
           "  --broker HOST:PORT     send the connection to the configured broker there\n"
           "                         (default: the configured name through the resolver)\n"
           "  --ap-role              the network processor comes up in the access-point role\n"
           "  --vcd FILE             dump the board's pins to FILE as a Value Change Dump in\n"
           "                         kernel time (1 ns): SPI_CS, SPI_CLK, SPI_MOSI of the\n"
           "                         synthesizer bit by bit, LED_D5, LED_D6, LED_D7, SW2, SW3.\n"
           "                         Without --hw-timing a frame takes no kernel time, so each\n"
           "                         frame starts at the later of its kernel time and the end\n"
           "                         of the previous frame\n"
           "  --panel [HOST:]PORT    serve the board's panel (LEDs, buttons, console, network,\n"
           "                         heap, synthesizer, last documents) to a browser on PORT\n"
           "                         (0: a free one) of HOST (default 127.0.0.1); its address\n"
           "                         goes to standard error. Whoever reaches it can see the\n"
           "                         console, press the buttons and type on the console: a\n"
           "                         HOST other than 127.0.0.1 exposes that to its network\n"
           "  -h, --help             show this help and exit\n"
           "\n"
           "Options also take their value as --name=VALUE.\n"
           "Signals: SIGUSR1 presses SW2, SIGUSR2 presses SW3, SIGINT and SIGTERM stop the node.\n"
           "Exit status: 0 on --help or a stop by signal, 2 on a bad command line or a trace,\n"
           "dump or panel that cannot be opened.\n";
}

// Works left to right on a local copy and stops at the first problem, so options() changes only
// when the whole line is good. A repeated single-valued option keeps its last value.
int parse_options(int argc, char** argv, std::string* error) {
    Options parsed;
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // Help wins over whatever follows it, but a mistake in an earlier argument has already
        // returned 2. Nothing is printed here.
        if (arg == "-h" || arg == "--help") return 1;
        if (arg.rfind("--", 0) != 0) {
            *error = "unexpected argument '" + arg + "'";
            return 2;
        }
        size_t equals = arg.find('=');
        // The name lies between the two dashes and the equals sign: in "--heap=4096" the sign is
        // at 6, so 4 characters are taken. A bare "--" gives an empty name, which find does not
        // know.
        std::string name = arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const Option* option = find(name);
        if (!option) {
            *error = "unknown option '--" + name + "'";
            return 2;
        }
        std::string value;
        if (equals != std::string::npos) {
            if (!option->takesValue) {
                *error = "option '--" + name + "' takes no value";
                return 2;
            }
            value = arg.substr(equals + 1);
        } else if (option->takesValue) {
            if (i + 1 >= argc) {
                *error = "option '--" + name + "' needs a value";
                return 2;
            }
            // The next argument is taken as it stands, even if it starts with dashes, and the
            // increment keeps the loop from reading it again as an option.
            value = argv[++i];
        }
        if (!option->apply(parsed, value, error)) return 2;
    }
    options() = parsed;
    return 0;
}

}  // namespace host
