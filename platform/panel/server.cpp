// The panel's web server over civetweb. Every request passes one gate first:
// its Host must be the panel's own address and an Origin, when sent, the
// panel's own origin, so that no other site (nor a rebound name) can press a
// button or type on the console. Bodies are at most 4 KB.
//
// Each connection holds one of civetweb's threads while it lasts. The push
// channels are capped well below their number and every other request has
// a few seconds to arrive whole, so that the page itself, the buttons and
// the console's input are served however many pages or slow clients come.
#include <arpa/inet.h>
#include <civetweb.h>
#include <dirent.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <linux/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/base64.h"
#include "host/board_events.h"
#include "host/devices.h"
#include "host/kernel_host.h"
#include "host/network.h"
#include "host/taps.h"
#include "panel/assets.h"
#include "panel/gate.h"
#include "panel/hub.h"
#include "panel/panel.h"
#include "rf/rf_frontend.h"
#include "scan/sweep_plan.h"

namespace panel {
namespace {

using namespace std::chrono_literals;
// Members stay in the order written, as the page and the README show them.
using Json = nlohmann::ordered_json;

constexpr size_t BODY_MAX = 4096;
// Pages get at most this many updates a second.
constexpr auto PACE = 50ms;
constexpr auto STATE_POLL = 250ms;
constexpr auto HEARTBEAT = 10s;
const char* const THREADS = "96";
constexpr int STREAMS_MOST = 16;  // push channels open at once
const char* const RETRY_AFTER_S = "5";
// A request's headers, and a body, arrive whole within this; civetweb also
// gives up a write that waits this long.
const char* const REQUEST_TIMEOUT_MS = "5000";
constexpr auto BODY_TIME = 5s;
// What a page's connection may hold unacknowledged before the page waits
// for it, skipping ahead in the hub meanwhile. A page whose side takes less
// than TAKEN_LEAST in STALL_MS of kernel time while more waits is dropped
// (a window probe now and then lets a byte through).
constexpr int QUEUED_MOST = 64 * 1024;
constexpr uint64_t TAKEN_LEAST = 1024;
constexpr uint64_t STALL_MS = 30000;

struct Server {
    std::string host;  // as bound
    uint16_t port = 0;
    mg_context* ctx = nullptr;
    std::atomic<int> streams{0};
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

int reply(mg_connection* c, int status, const char* type, const void* body, size_t size,
          const char* retryAfter = nullptr) {
    mg_response_header_start(c, status);
    common_headers(c);
    if (retryAfter) mg_response_header_add(c, "Retry-After", retryAfter, -1);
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

int refuse(mg_connection* c, int status, const char* why, const char* retryAfter = nullptr) {
    return reply(c, status, "text/plain; charset=utf-8", why, std::strlen(why), retryAfter);
}

// The whole body: 0, or the status refusing it (too long, too slow). It is
// read a byte at a time because civetweb's read waits until it has all it
// was asked for, however slowly that comes.
int read_body(mg_connection* c, std::string* body) {
    long long declared = mg_get_request_info(c)->content_length;
    if (declared > (long long)BODY_MAX) return 413;
    const auto end = std::chrono::steady_clock::now() + BODY_TIME;
    body->clear();
    for (char b; mg_read(c, &b, 1) == 1;) {
        if (body->size() == BODY_MAX) return 413;
        if (std::chrono::steady_clock::now() > end) return 408;
        *body += b;
    }
    if (declared >= 0 && body->size() < size_t(declared)) return 408;  // it stopped short
    return 0;
}

// --- The push channel ---------------------------------------------------------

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

Json leds() {
    return {{"D5", led_level(host::BoardPart::LED_D5)},
            {"D6", led_level(host::BoardPart::LED_D6)},
            {"D7", led_level(host::BoardPart::LED_D7)}};
}

// What the page shows beside the board, as it is now: where the receiver
// listens too, so that the page does not hold the front end's offset.
Json state_json(Reader* r) {
    return {{"ap", host::network_joined()},
            {"broker", host::mqtt_connected()},
            {"reopen", hub_reopen_count()},
            {"heap", {{"peak", hub_heap_peak(r)}, {"high", kernel::heap_high_water()}, {"size", kernel::heap_capacity()}}},
            {"synthMhz", host::rf::output_mhz()},
            {"listenMhz", host::rf::listen_mhz()},
            {"leds", leds()}};
}

// A member of an object; null when either is not there.
const Json& member(const Json& object, const char* name) {
    static const Json none;
    const auto it = object.is_object() ? object.find(name) : object.end();
    return it == object.end() ? none : *it;
}

// The Hz between a periodogram's readings, by the node's own rule; null for
// any other document.
Json step_of(const std::string& payload) {
    const Json doc = Json::parse(payload, nullptr, false);
    const Json &meta = member(doc, "metadata"), &data = member(doc, "data");
    const Json &fmin = member(meta, "fmin"), &fmax = member(meta, "fmax");
    if (member(meta, "data_type") != "periodogram" || !data.is_string() || !fmin.is_number_integer() ||
        !fmax.is_number_integer())
        return nullptr;
    const auto& text = data.get_ref<const std::string&>();
    const auto readings = int64_t(std::count(text.begin(), text.end(), ',')) + 1;
    return step_size(fmin.get<int64_t>(), fmax.get<int64_t>(), readings);
}

Json document_json(const Document& d) {
    Json item = {base64::encode(d.topic), base64::encode(d.payload)};
    if (Json step = step_of(d.payload); !step.is_null()) item.push_back(step);
    return item;
}

std::string update_json(const Reader& r, const Update& u, const Json& state) {
    Json out = {{"t", kernel::now_ms()}, {"missed", r.consoleMissed}, {"eventsMissed", r.eventsMissed}};
    if (!u.console.empty()) out["console"] = base64::encode(u.console);
    for (const host::BoardEvent& e : u.events)
        out["events"].push_back({e.us / 1000, e.index, part_name(host::board_part(e.index)), e.level,
                                 e.kind == host::BoardEvent::BUTTON_PRESS});
    for (const Document& d : u.documents) out["documents"].push_back(document_json(d));
    if (!state.is_null()) out["state"] = state;
    return out.dump();
}

// Where the page's previous connection left off: the last event id it saw
// (the Last-Event-ID header, or ?last= from a page that opened its channel
// afresh), so that a reconnected page neither repeats nor skips.
void resume(mg_connection* c, Reader* r) {
    const char* id = mg_get_header(c, "Last-Event-ID");
    char query[64];
    const char* q = mg_get_request_info(c)->query_string;
    if (!id && q && mg_get_var(q, std::strlen(q), "last", query, sizeof(query)) > 0) id = query;
    if (id) hub_resume_from(id, r);
}

bool send(mg_connection* c, const std::string& text) {
    return mg_write(c, text.data(), text.size()) == int(text.size());
}

// civetweb keeps a connection's socket to itself; a request's is the one
// whose far end is the request's peer and whose near end the panel's port.
int socket_of(mg_connection* c, uint16_t port) {
    const mg_request_info* ri = mg_get_request_info(c);
    in_addr peer;
    if (inet_pton(AF_INET, ri->remote_addr, &peer) != 1) return -1;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return -1;
    int found = -1;
    for (dirent* e; found < 0 && (e = readdir(fds));) {
        int fd = std::atoi(e->d_name);
        sockaddr_in far{}, near{};
        socklen_t farSize = sizeof(far), nearSize = sizeof(near);
        if (e->d_name[0] < '0' || e->d_name[0] > '9' ||
            getpeername(fd, (sockaddr*)&far, &farSize) != 0 || far.sin_family != AF_INET ||
            far.sin_addr.s_addr != peer.s_addr || far.sin_port != htons(uint16_t(ri->remote_port)) ||
            getsockname(fd, (sockaddr*)&near, &nearSize) != 0 || near.sin_port != htons(port))
            continue;
        found = fd;
    }
    closedir(fds);
    return found;
}

// How a page's connection keeps up: the kernel's send buffer grows to
// megabytes for a page that never reads, so what it holds is watched here.
struct Uptake {
    int fd;
    uint64_t acked = 0;                   // bytes its side had acknowledged at `sinceMs`
    uint64_t sinceMs = kernel::now_ms();  // when it last took TAKEN_LEAST, or nothing waited
};
enum class Pace { SEND, WAIT, DROP };

Pace pace(Uptake* u) {
    int queued = 0;
    tcp_info info{};
    socklen_t size = sizeof(info);
    if (ioctl(u->fd, SIOCOUTQ, &queued) != 0 || getsockopt(u->fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
        return Pace::DROP;
    const uint64_t now = kernel::now_ms();
    if (queued == 0 || info.tcpi_bytes_acked >= u->acked + TAKEN_LEAST) {
        u->acked = info.tcpi_bytes_acked;
        u->sinceMs = now;
    } else if (now - u->sinceMs >= STALL_MS) {
        return Pace::DROP;
    }
    return queued < QUEUED_MOST ? Pace::SEND : Pace::WAIT;
}

int stream(mg_connection* c, int fd) {
    mg_response_header_start(c, 200);
    common_headers(c);
    mg_response_header_add(c, "Content-Type", "text/event-stream", -1);
    send_headers(c);
    Reader r;
    resume(c, &r);
    hub_join(&r);
    Uptake uptake{fd};
    Json shown;
    auto lastSent = std::chrono::steady_clock::now();
    bool ok = send(c, "retry: 1000\n\n");
    while (ok) {
        Pace p = pace(&uptake);
        if (p == Pace::DROP) break;
        if (p == Pace::WAIT) {
            std::this_thread::sleep_for(PACE);
            continue;
        }
        Update u;
        bool news = hub_wait(&r, &u, STATE_POLL);
        Json state = state_json(&r);
        auto now = std::chrono::steady_clock::now();
        if (!news && state == shown && now - lastSent < HEARTBEAT) continue;
        ok = send(c, "id: " + hub_resume_id(r) + "\ndata: " + update_json(r, u, state == shown ? Json() : state) + "\n\n");
        shown = state;
        lastSent = now;
        // A page catching up takes the backlog at once; one that is level
        // gets what comes at most every PACE.
        if (u.console.size() < READ_AT_MOST) std::this_thread::sleep_for(PACE);
    }
    hub_leave(&r);
    return 200;
}

// A push channel while fewer than STREAMS_MOST are open; the others are
// told to come back later, keeping threads for everything else.
int open_stream(mg_connection* c, Server& s) {
    struct Slot {
        std::atomic<int>& open;
        ~Slot() { open--; }
    } slot{s.streams};
    if (++s.streams > STREAMS_MOST) return refuse(c, 503, "too many pages open, try again later\n", RETRY_AFTER_S);
    int fd = socket_of(c, s.port);
    if (fd < 0) return refuse(c, 500, "the connection's socket is not found\n");
    return stream(c, fd);
}

// --- Routes -------------------------------------------------------------------

// As the signals do: the interrupt thread takes the press.
template <host::BoardPart button>
void press(const std::string&) {
    host::gpio_press(host::board_index_of(button));
}

void type_in(const std::string& body) { host::uart_feed_input(body); }

template <bool on>
void ap(const std::string&) {
    host::network_ap_on_air(on);
}

template <bool cut>
void broker_link(const std::string&) {
    host::network_partition(cut);
}

// What a POST to each path does with its body; it is answered with 204.
const struct {
    const char* path;
    void (*act)(const std::string& body);
} ACTIONS[] = {{"/press/sw2", press<host::BoardPart::SW2>},
               {"/press/sw3", press<host::BoardPart::SW3>},
               {"/console", type_in},
               {"/ap/on", ap<true>},
               {"/ap/off", ap<false>},
               {"/broker/cut", broker_link<true>},
               {"/broker/heal", broker_link<false>}};

// Each reading with the kernel time it was taken at first.
Json stamped(const Json& reading) {
    Json out = {{"t", kernel::now_ms()}};
    out.update(reading);
    return out;
}

std::string leds_json() { return stamped(leds()).dump(); }

std::string heap_json() {
    return stamped({{"used", kernel::heap_used()}, {"high", kernel::heap_high_water()}, {"size", kernel::heap_capacity()}})
        .dump();
}

std::string link_json() {
    return stamped({{"ap", host::network_ap_is_on_air() ? "on" : "off"},
                    {"broker", host::network_partitioned() ? "cut" : "healed"},
                    {"joined", host::network_joined()},
                    {"connected", host::mqtt_connected()}})
        .dump();
}

// What a GET of each path answers, as JSON.
const struct {
    const char* path;
    std::string (*read)();
} READINGS[] = {{"/leds", leds_json}, {"/heap", heap_json}, {"/link", link_json}};

int wrong_method(mg_connection* c) { return refuse(c, 405, "method not allowed\n"); }

// Answers the request; `bodyTaken` is set once its body is read whole.
int route(mg_connection* c, Server& s, bool* bodyTaken) {
    if (!allowed(s, c)) return refuse(c, 403, "forbidden: not this panel's host or origin\n");
    const mg_request_info* ri = mg_get_request_info(c);
    const std::string method = ri->request_method, path = ri->local_uri ? ri->local_uri : "";
    for (size_t i = 0; i < ASSET_COUNT; i++) {
        if (path != ASSETS[i].path) continue;
        if (method != "GET") return wrong_method(c);
        return reply(c, 200, ASSETS[i].type, ASSETS[i].bytes, ASSETS[i].size);
    }
    if (path == "/events") return method == "GET" ? open_stream(c, s) : wrong_method(c);
    for (const auto& reading : READINGS) {
        if (path != reading.path) continue;
        if (method != "GET") return wrong_method(c);
        const std::string json = reading.read();
        return reply(c, 200, "application/json", json.data(), json.size());
    }
    for (const auto& action : ACTIONS) {
        if (path != action.path) continue;
        if (method != "POST") return wrong_method(c);
        std::string body;
        if (int refused = read_body(c, &body))
            return refuse(c, refused, refused == 413 ? "body too large\n" : "body incomplete or too slow\n");
        *bodyTaken = true;
        action.act(body);
        return reply(c, 204, nullptr, nullptr, 0);
    }
    return refuse(c, 404, "not found\n");
}

int handle(mg_connection* c, void* data) {
    Server& s = *static_cast<Server*>(data);
    bool bodyTaken = false;
    int status = route(c, s, &bodyTaken);
    // civetweb reads a body left unread to its end before it closes, at
    // whatever pace it comes; the connection is cut instead.
    if (!bodyTaken && (mg_get_request_info(c)->content_length > 0 || mg_get_header(c, "Transfer-Encoding"))) {
        int fd = socket_of(c, s.port);
        if (fd >= 0) shutdown(fd, SHUT_RDWR);
    }
    return status;
}

// civetweb's messages stay off standard error; the first one explains a
// failed start.
// civetweb's own error replies (a bad request line, a header too long)
// would date their headers outside the header lock: they go through ours.
int civetweb_error(mg_connection* c, int status, const char* message) {
    refuse(c, status, message ? message : "");
    return 0;
}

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
    callbacks.http_error = civetweb_error;
    std::string listen = settings.host + ":" + std::to_string(settings.port);
    const char* options[] = {"listening_ports", listen.c_str(), "num_threads", THREADS, "request_timeout_ms",
                             REQUEST_TIMEOUT_MS, "enable_keep_alive", "no", "access_control_allow_origin", "",
                             "access_control_allow_methods", "", "access_control_allow_headers", "", nullptr};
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
    host::network_forward(true);  // so that the broker's link can be cut
    // Standard output is the console: the address goes to standard error.
    std::fprintf(stderr, "panel: http://%s:%u/\n", s.host.c_str(), unsigned(s.port));
    return true;
}

}  // namespace panel
