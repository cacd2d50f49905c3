// The panel's web server over civetweb. Every request passes one gate first:
// its Host must be the panel's own address and an Origin, when sent, the
// panel's own origin, so that no other site (nor a rebound name) can press a
// button or type on the console. Bodies are at most 4 KB.
#include <arpa/inet.h>
#include <civetweb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "host/board_events.h"
#include "host/devices.h"
#include "host/kernel_host.h"
#include "host/taps.h"
#include "panel/assets.h"
#include "panel/gate.h"
#include "panel/hub.h"
#include "panel/panel.h"
#include "rf/rf_frontend.h"

namespace panel {
namespace {

using namespace std::chrono_literals;

constexpr size_t BODY_MAX = 4096;
// Pages get at most this many updates a second; one that stops reading is
// dropped after the request time-out.
constexpr auto PACE = 50ms;
constexpr auto STATE_POLL = 250ms;
constexpr auto HEARTBEAT = 10s;
const char* const THREADS = "16";  // each open page holds one
const char* const TIMEOUT_MS = "30000";

struct Server {
    std::string host;  // as bound
    uint16_t port = 0;
    mg_context* ctx = nullptr;
    std::mutex errorLock;
    std::string firstError;
};

Server& server() {
    static Server& s = *new Server;
    return s;
}

// --- The gate ---------------------------------------------------------------

bool allowed(const Server& s, mg_connection* c) {
    return gate_passes(s.host, s.port, mg_get_header(c, "Host"), mg_get_header(c, "Origin"));
}

// --- Replies -------------------------------------------------------------------

// civetweb dates its headers with gmtime(), which is not reentrant: one
// thread at a time sends them.
std::mutex gHeaderLock;

void send_headers(mg_connection* c) {
    std::lock_guard<std::mutex> g(gHeaderLock);
    mg_response_header_send(c);
}

void common_headers(mg_connection* c) {
    mg_response_header_add(c, "Cache-Control", "no-store", -1);
    mg_response_header_add(c, "X-Content-Type-Options", "nosniff", -1);
}

int reply(mg_connection* c, int status, const char* type, const void* body, size_t size) {
    mg_response_header_start(c, status);
    common_headers(c);
    if (type) mg_response_header_add(c, "Content-Type", type, -1);
    mg_response_header_add(c, "Content-Length", std::to_string(size).c_str(), -1);
    if (type && std::strncmp(type, "text/html", 9) == 0) {
        mg_response_header_add(c, "Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'", -1);
        mg_response_header_add(c, "X-Frame-Options", "DENY", -1);
    }
    send_headers(c);
    if (size > 0) mg_write(c, body, size);
    return status;
}

int refuse(mg_connection* c, int status, const char* why) {
    return reply(c, status, "text/plain; charset=utf-8", why, std::strlen(why));
}

// The whole body, or false when it is longer than BODY_MAX.
bool read_body(mg_connection* c, std::string* body) {
    long long declared = mg_get_request_info(c)->content_length;
    if (declared > (long long)BODY_MAX) return false;
    char buf[BODY_MAX + 1];
    size_t got = 0;
    for (;;) {
        int n = mg_read(c, buf + got, sizeof(buf) - got);
        if (n <= 0) break;
        got += size_t(n);
        if (got > BODY_MAX) return false;
    }
    body->assign(buf, got);
    return true;
}

// --- The push channel ---------------------------------------------------------

const char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void base64(std::string& out, const std::string& in) {
    out += '"';
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        uint32_t v = uint8_t(in[i]) << 16 | uint8_t(in[i + 1]) << 8 | uint8_t(in[i + 2]);
        for (int s = 18; s >= 0; s -= 6) out += B64[(v >> s) & 63];
    }
    if (i < in.size()) {
        uint32_t v = uint8_t(in[i]) << 16 | (i + 1 < in.size() ? uint8_t(in[i + 1]) << 8 : 0);
        out += B64[(v >> 18) & 63];
        out += B64[(v >> 12) & 63];
        out += i + 1 < in.size() ? B64[(v >> 6) & 63] : '=';
        out += '=';
    }
    out += '"';
}

const char* part_name(host::BoardPart p) {
    switch (p) {
    case host::BoardPart::SW2:
        return "SW2";
    case host::BoardPart::SW3:
        return "SW3";
    case host::BoardPart::LED_D7:
        return "D7";
    case host::BoardPart::LED_D6:
        return "D6";
    case host::BoardPart::LED_D5:
        return "D5";
    default:
        return "";
    }
}

int led_level(host::BoardPart led) { return host::gpio_level(host::board_index_of(led)); }

// What the page shows beside the board, as it is now.
std::string state_json(Reader* r) {
    char buf[320];
    std::snprintf(buf, sizeof(buf),
                  "{\"ap\":%s,\"broker\":%s,\"reopen\":%d,\"heap\":{\"peak\":%zu,\"high\":%zu,"
                  "\"size\":%zu},\"synthMhz\":%.6f,\"leds\":{\"D5\":%d,\"D6\":%d,\"D7\":%d}}",
                  host::network_joined() ? "true" : "false", host::mqtt_connected() ? "true" : "false",
                  hub_reopen_count(), hub_heap_peak(r), kernel::heap_high_water(),
                  kernel::heap_capacity(), host::rf::output_mhz(), led_level(host::BoardPart::LED_D5),
                  led_level(host::BoardPart::LED_D6), led_level(host::BoardPart::LED_D7));
    return buf;
}

std::string update_json(const Reader& r, const Update& u, const std::string& state) {
    std::string out = "{\"t\":" + std::to_string(kernel::now_ms());
    out += ",\"missed\":" + std::to_string(r.consoleMissed) + ",\"eventsMissed\":" + std::to_string(r.eventsMissed);
    if (!u.console.empty()) {
        out += ",\"console\":";
        base64(out, u.console);
    }
    if (!u.events.empty()) {
        out += ",\"events\":[";
        for (size_t i = 0; i < u.events.size(); i++) {
            const host::BoardEvent& e = u.events[i];
            char item[80];
            std::snprintf(item, sizeof(item), "%s[%llu,%u,\"%s\",%u,%s]", i ? "," : "", (unsigned long long)(e.us / 1000),
                          unsigned(e.index), part_name(host::board_part(e.index)), unsigned(e.level),
                          e.kind == host::BoardEvent::BUTTON_PRESS ? "true" : "false");
            out += item;
        }
        out += ']';
    }
    if (!u.documents.empty()) {
        out += ",\"documents\":[";
        for (size_t i = 0; i < u.documents.size(); i++) {
            out += i ? ",[" : "[";
            base64(out, u.documents[i].topic);
            out += ',';
            base64(out, u.documents[i].payload);
            out += ']';
        }
        out += ']';
    }
    if (!state.empty()) out += ",\"state\":" + state;
    return out + "}";
}

// Where the page's previous connection left off: the "c.e.d" of the last
// event id it saw, so that a reconnected page neither repeats nor skips.
void resume(mg_connection* c, Reader* r) {
    const char* id = mg_get_header(c, "Last-Event-ID");
    if (!id) return;
    uint64_t v[3];
    char* end = const_cast<char*>(id);
    for (int i = 0; i < 3; i++) {
        if (*end < '0' || *end > '9') return;
        v[i] = std::strtoull(end, &end, 10);
        if (*end != (i < 2 ? '.' : '\0')) return;
        if (i < 2) end++;
    }
    r->console = v[0];
    r->events = v[1];
    r->documents = v[2];
}

std::string event_id(const Reader& r) {
    return "id: " + std::to_string(r.console) + "." + std::to_string(r.events) + "." + std::to_string(r.documents) +
           "\n";
}

bool send(mg_connection* c, const std::string& text) {
    return mg_write(c, text.data(), text.size()) == int(text.size());
}

int stream(mg_connection* c) {
    mg_response_header_start(c, 200);
    common_headers(c);
    mg_response_header_add(c, "Content-Type", "text/event-stream", -1);
    send_headers(c);
    Reader r;
    resume(c, &r);
    hub_join(&r);
    std::string shown;
    auto lastSent = std::chrono::steady_clock::now();
    bool ok = send(c, "retry: 1000\n\n");
    while (ok) {
        Update u;
        bool news = hub_wait(&r, &u, STATE_POLL);
        std::string state = state_json(&r);
        auto now = std::chrono::steady_clock::now();
        if (!news && state == shown && now - lastSent < HEARTBEAT) continue;
        ok = send(c, event_id(r) + "data: " + update_json(r, u, state == shown ? "" : state) + "\n\n");
        shown = state;
        lastSent = now;
        // A page catching up takes the backlog at once; one that is level
        // gets what comes at most every PACE.
        if (u.console.size() < READ_AT_MOST) std::this_thread::sleep_for(PACE);
    }
    hub_leave(&r);
    return 200;
}

// --- Routes -------------------------------------------------------------------

// As the signals do: the interrupt thread takes the press.
template <host::BoardPart button>
void press(const std::string&) {
    host::gpio_press(host::board_index_of(button));
}

void type_in(const std::string& body) { host::uart_feed_input(body); }

// What a POST to each path does with its body; it is answered with 204.
const struct {
    const char* path;
    void (*act)(const std::string& body);
} ACTIONS[] = {{"/press/sw2", press<host::BoardPart::SW2>},
               {"/press/sw3", press<host::BoardPart::SW3>},
               {"/console", type_in}};

int wrong_method(mg_connection* c) { return refuse(c, 405, "method not allowed\n"); }

int handle(mg_connection* c, void* data) {
    const Server& s = *static_cast<const Server*>(data);
    if (!allowed(s, c)) return refuse(c, 403, "forbidden: not this panel's host or origin\n");
    const mg_request_info* ri = mg_get_request_info(c);
    const std::string method = ri->request_method, path = ri->local_uri ? ri->local_uri : "";
    for (size_t i = 0; i < ASSET_COUNT; i++) {
        if (path != ASSETS[i].path) continue;
        if (method != "GET") return wrong_method(c);
        return reply(c, 200, ASSETS[i].type, ASSETS[i].bytes, ASSETS[i].size);
    }
    if (path == "/events") return method == "GET" ? stream(c) : wrong_method(c);
    for (const auto& action : ACTIONS) {
        if (path != action.path) continue;
        if (method != "POST") return wrong_method(c);
        std::string body;
        if (!read_body(c, &body)) return refuse(c, 413, "body too large\n");
        action.act(body);
        return reply(c, 204, nullptr, nullptr, 0);
    }
    return refuse(c, 404, "not found\n");
}

// civetweb's messages stay off standard error; the first one explains a
// failed start.
int keep_message(const mg_connection*, const char* message) {
    Server& s = server();
    std::lock_guard<std::mutex> g(s.errorLock);
    if (s.firstError.empty()) s.firstError = message;
    return 1;
}

// [HOST:]PORT with HOST an IPv4 address or localhost.
std::string take_address(const std::string& v, Settings& s) {
    size_t colon = v.rfind(':');
    std::string hostName = colon == std::string::npos ? "127.0.0.1" : v.substr(0, colon);
    uint16_t port = 0;
    struct in_addr address;
    if (hostName == "localhost") hostName = "127.0.0.1";
    if (!cli::whole<uint16_t>(v.substr(colon == std::string::npos ? 0 : colon + 1), 0, 65535, port) ||
        inet_pton(AF_INET, hostName.c_str(), &address) != 1)
        return "--panel must be [HOST:]PORT with HOST an IPv4 address or localhost and PORT 0 to 65535, not " +
               cli::quoted(v);
    s = {true, hostName, port};
    return "";
}

}  // namespace

cli::Options options(Settings& s) {
    return {{"--panel", true, [&s](const std::string& v) { return take_address(v, s); },
             "  --panel [HOST:]PORT    serve the board's panel (LEDs, buttons, console, network,\n"
             "                         heap, synthesizer, last documents) to a browser on PORT\n"
             "                         (0: a free one) of HOST (default 127.0.0.1); its address\n"
             "                         goes to standard error. Whoever reaches it can see the\n"
             "                         console, press the buttons and type on the console: a\n"
             "                         HOST other than 127.0.0.1 exposes that to its network\n"}};
}

bool start(const Settings& settings, std::string* error) {
    if (!settings.on) return true;
    Server& s = server();
    hub_start();
    mg_init_library(0);
    mg_callbacks callbacks;
    std::memset(&callbacks, 0, sizeof(callbacks));
    callbacks.log_message = keep_message;
    std::string listen = settings.host + ":" + std::to_string(settings.port);
    const char* options[] = {"listening_ports", listen.c_str(), "num_threads", THREADS, "request_timeout_ms",
                             TIMEOUT_MS, "access_control_allow_origin", "", "access_control_allow_methods", "",
                             "access_control_allow_headers", "", nullptr};
    s.ctx = mg_start(&callbacks, &s, options);
    if (!s.ctx) {
        std::lock_guard<std::mutex> g(s.errorLock);
        *error = "cannot serve the panel on " + listen + (s.firstError.empty() ? "" : ": " + s.firstError) +
                 " (see sweepnode --help)";
        return false;
    }
    mg_server_port ports[1];
    s.host = settings.host;
    s.port = mg_get_server_ports(s.ctx, 1, ports) == 1 ? uint16_t(ports[0].port) : settings.port;
    mg_set_request_handler(s.ctx, "/", handle, &s);
    // Standard output is the console: the address goes to standard error.
    std::fprintf(stderr, "panel: http://%s:%u/\n", s.host.c_str(), unsigned(s.port));
    return true;
}

}  // namespace panel
