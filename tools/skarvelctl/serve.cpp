// serve: the whole network in a browser. One thread drives the broker's
// session and keeps what the nodes said; civetweb's threads answer pages
// from it under one lock, and never make that thread wait for a page.
#include <civetweb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "commands.h"
#include "platform/host/command_line.h"
#include "json.h"
#include "platform/panel/assets.h"
#include "platform/panel/gate.h"
#include "requests.h"
#include "scan/sweep_plan.h"
#include "serve_assets.h"
#include "store.h"

namespace skarvelctl {

namespace {

using namespace std::chrono_literals;

// The node announces itself this often.
constexpr double kAnnouncePeriod = 9.6;  // seconds
// Missed announces before a node is gone; one makes it late.
constexpr int kGoneAfter = 3;
constexpr size_t kMaxNodes = 1024;
// A document longer than the node holds is no node's.
constexpr size_t kMaxReadings = SCAN_MAX_READINGS;
// serve() checks a payload's size against this before parsing it, and drops a longer one without a
// note.
constexpr size_t kMaxDocument = 64 * 1024;
// Documents kept for pages; one further behind is told what it missed.
constexpr size_t kKeptDocuments = 256;
constexpr size_t kMaxStreams = 8;  // below civetweb's threads, so requests still get through
// A body of exactly 4096 bytes is still taken; read_body() turns away one byte more.
constexpr size_t kBodyMax = 4096;
constexpr size_t kHistoryMax = 2000;
// scan() answers 503 once this many wait. send_jobs() empties the queue on each pass, so room
// comes back soon.
constexpr size_t kMaxJobs = 64;  // waiting to be sent
// civetweb takes its options as strings. An open /events page holds one of these threads for as
// long as it lasts, so kMaxStreams must stay below this: 8 streams leave 8 threads for other
// requests.
const char* const kThreads = "16";
const char* const kTimeoutMs = "30000";
// A quiet stream sends a comment line this often: a write that fails is how its thread learns that
// the page is gone and gives up its place in `streams`.
constexpr auto kHeartbeat = 10s;

// Levels as the page reads them: null for a reading of minus infinity.
std::string levels_json(const std::vector<double>& levels) {
    // JSON can write neither infinity nor NaN, so whatever is not finite becomes null and keeps
    // its place: two readings of -inf give [null,null].
    std::string out = "[";
    for (size_t i = 0; i < levels.size(); ++i) {
        if (i) out += ',';
        out += std::isfinite(levels[i]) ? number_text(levels[i]) : "null";
    }
    return out + "]";
}

// The wall clock, for times a page shows. Ages and due times are reckoned with Clock instead.
int64_t unix_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The first message of either kind makes the entry. A sweep that comes before any announce leaves
// `announced` false, and state_of() then says so whatever the other fields hold.
struct Node {
    Announce announce;
    bool announced = false;
    bool retained = false;  // the last announce was one the broker kept
    // The same moment as heard_ms on another clock: state_of() takes the node's age from this one,
    // and the page is given the other.
    Clock::time_point heard{};
    int64_t heard_ms = 0;
    int64_t sweeps = 0;
};

// A scan job from the page: one node (or, empty, every node), once or
// every `every` seconds.
struct Job {
    std::string node;
    ScanArgs scan;
    double every = 0;
    // Set by send_jobs() when it takes the job over, not by the page's thread.
    Clock::time_point due{};
};

// What the session's thread and civetweb's threads have in common. The members above `lock` are
// written before the request handler is registered and only read after that, so they need no lock;
// those below it are touched only with it held.
struct Shared {
    ServeArgs args;
    Topics topics;
    std::string host;
    uint16_t port = 0;

    std::mutex lock;
    std::condition_variable news;
    std::map<std::string, Node> nodes;
    std::deque<std::string> documents;  // the last ones, as events
    // Numbers are not stored with the documents: documents[i] has number next_id -
    // documents.size() + i. With next_id 301 and 256 kept, they are 45 to 300. Adding, counting
    // and dropping must therefore happen under one hold of the lock.
    uint64_t next_id = 1;               // of the next document
    std::deque<Job> jobs;               // for the session's thread to send
    // Flags, not counts: two presses before send_jobs() looks make one request.
    bool set_time = false;
    bool stop_repeats = false;
    size_t streams = 0;
    bool stopping = false;
};

// --- What the session's thread keeps ------------------------------------------

void took_announce(Shared& s, const std::string& mac, const Message& m) {
    // Parsed before the lock is taken, so pages do not wait for it.
    std::string why;
    std::optional<Announce> a = parse_announce(m.payload, &why);
    if (!a) return note("passing over a bad announce from node " + mac + ": " + why);
    std::lock_guard<std::mutex> g(s.lock);
    if (!s.nodes.count(mac) && s.nodes.size() >= kMaxNodes) return;
    Node& n = s.nodes[mac];
    n.announce = std::move(*a);
    n.announced = true;
    n.retained = m.retained;
    n.heard = Clock::now();
    n.heard_ms = unix_ms();
}

void took_periodogram(Shared& s, const std::string& mac, const Message& m) {
    std::string why;
    std::optional<Periodogram> p = parse_periodogram(m.payload, &why);
    // The comma sets `why` and empties p in one statement, so a document that is too long leaves
    // by the same return as one that does not parse.
    if (p && p->levels.size() > kMaxReadings) why = std::to_string(p->levels.size()) + " readings", p.reset();
    if (!p) return note("passing over a bad periodogram from node " + mac + ": " + why);
    // Written once, outside the lock; each stream copies the same text. "at" is the arrival here
    // in milliseconds, "timestamp" is what the node itself put in.
    std::string doc = "{\"node\":" + json::quoted(mac) + ",\"at\":" + std::to_string(unix_ms()) +
                      ",\"retained\":" + (m.retained ? "true" : "false") + ",\"timestamp\":" +
                      json::quoted(p->timestamp) + ",\"fmin\":" + std::to_string(p->fmin) +
                      ",\"fmax\":" + std::to_string(p->fmax) + ",\"levels\":" + levels_json(p->levels) + "}";
    {
        std::lock_guard<std::mutex> g(s.lock);
        // Leaves before anything is counted, so a sweep passed over here uses up no number and no
        // stream reports it as missed.
        if (!s.nodes.count(mac) && s.nodes.size() >= kMaxNodes) return;
        s.nodes[mac].sweeps++;
        s.documents.push_back(std::move(doc));
        s.next_id++;
        // Dropping the oldest after counting the new one leaves the numbers of all the others as
        // they were.
        if (s.documents.size() > kKeptDocuments) s.documents.pop_front();
    }
    // Called with the lock released, so a woken stream does not run straight into it.
    s.news.notify_all();
}

// Sends what the pages asked for; repeated jobs stay in `repeats`.
bool send_jobs(Shared& s, Session& session, std::vector<Job>& repeats, std::string* error) {
    // Takes everything over under the lock and publishes without it: a publish waits for the
    // broker's answer, for seconds if need be, and pages would stand still that long.
    std::deque<Job> jobs;
    std::vector<std::string> macs;
    bool set_time;
    {
        std::lock_guard<std::mutex> g(s.lock);
        jobs.swap(s.jobs);
        set_time = s.set_time;
        s.set_time = false;
        if (s.stop_repeats) repeats.clear();
        s.stop_repeats = false;
        // A copy, since the map may be read only under the lock. It holds every node heard from,
        // late, gone and unannounced ones included.
        for (const auto& [mac, n] : s.nodes) macs.push_back(mac);
    }
    if (set_time && !session.publish(s.topics.command_to_all(), set_time_request(now_text()), error)) return false;
    // One `now` for the whole pass: a job entered below with this due time is sent by the loop
    // that follows, not one pass later.
    const auto now = Clock::now();
    for (Job& j : jobs) {
        // A new repeated job for the same nodes takes the old one's place.
        if (j.every > 0) {
            // Only repeated jobs give way. A single scan of the same node taken over in this pass
            // stays and is sent as well. An empty node matches only another job for every node.
            repeats.erase(std::remove_if(repeats.begin(), repeats.end(),
                                         [&](const Job& r) { return r.every > 0 && r.node == j.node; }),
                          repeats.end());
            j.due = now;
            repeats.push_back(j);
        } else {
            // A single scan goes through the same list, and the loop below erases it once sent.
            repeats.push_back(j);
            repeats.back().due = now;
        }
    }
    for (auto it = repeats.begin(); it != repeats.end();) {
        if (it->due > now) {
            ++it;
            continue;
        }
        const std::string job = scan_request(it->scan.fmin, it->scan.fmax, it->scan.nsamples);
        // An empty node is resolved at each sending, so a repeated job also reaches nodes first
        // heard after it was asked for.
        for (const std::string& mac : it->node.empty() ? macs : std::vector<std::string>{it->node})
            if (!session.publish(s.topics.command(mac), job, error)) return false;
        if (it->every > 0) {
            // Counting from the due time keeps the rhythm: every 60 s, due at 100 and sent at 105,
            // is next due at 160. If the pass comes so late that this is past too, say at 200, the
            // missed turns are skipped and the next is 260, with no burst to catch up.
            it->due += seconds(it->every);
            if (it->due < now) it->due = now + seconds(it->every);
            ++it;
        } else {
            it = repeats.erase(it);
        }
    }
    return true;
}

// The session's thread sleeps no longer than `limit` and wakes earlier for a job that falls due
// before it.
Clock::time_point next_due(const std::vector<Job>& repeats, Clock::time_point limit) {
    for (const Job& j : repeats) limit = std::min(limit, j.due);
    return limit;
}

// --- Replies ------------------------------------------------------------------

// civetweb dates its headers with gmtime(), which is not reentrant.
std::mutex g_header_lock;

// Only gathers the headers; a caller may add more until send_headers() sends them. A null type
// leaves out Content-Type, for replies without a body.
void start_reply(mg_connection* c, int status, const char* type) {
    mg_response_header_start(c, status);
    mg_response_header_add(c, "Cache-Control", "no-store", -1);
    mg_response_header_add(c, "X-Content-Type-Options", "nosniff", -1);
    if (type) mg_response_header_add(c, "Content-Type", type, -1);
    // Compares the first nine characters, so a type with a charset after it counts as HTML too.
    if (type && std::strncmp(type, "text/html", 9) == 0) {
        mg_response_header_add(c, "Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'", -1);
        mg_response_header_add(c, "X-Frame-Options", "DENY", -1);
    }
}

void send_headers(mg_connection* c) {
    std::lock_guard<std::mutex> g(g_header_lock);
    mg_response_header_send(c);
}

int reply(mg_connection* c, int status, const char* type, const std::string& body,
          const char* retry_after = nullptr) {
    start_reply(c, status, type);
    mg_response_header_add(c, "Content-Length", std::to_string(body.size()).c_str(), -1);
    if (retry_after) mg_response_header_add(c, "Retry-After", retry_after, -1);
    send_headers(c);
    // Written after send_headers() has let go of the header lock, so a slow reader of a long body
    // does not hold up other replies.
    if (!body.empty()) mg_write(c, body.data(), body.size());
    return status;
}

int refuse(mg_connection* c, int status, const std::string& why) {
    return reply(c, status, "text/plain; charset=utf-8", why + "\n");
}

bool read_body(mg_connection* c, std::string* body) {
    // Turns away a stated length early. civetweb gives -1 when the client stated none, so what was
    // really read is checked again below.
    if (mg_get_request_info(c)->content_length > (long long)kBodyMax) return false;
    // One byte more than allowed: filling it shows that the body is too long without reading the
    // rest.
    char buf[kBodyMax + 1];
    size_t got = 0;
    // mg_read may give less than asked for, so it is called until the buffer is full or it returns
    // 0 at the end or a negative number on failure.
    for (int n; got < sizeof buf && (n = mg_read(c, buf + got, sizeof buf - got)) > 0;) got += size_t(n);
    if (got > kBodyMax) return false;
    body->assign(buf, got);
    return true;
}

// A form field (application/x-www-form-urlencoded or a query), empty when absent.
std::string field(const std::string& form, const char* name) {
    char value[256];
    int n = mg_get_var(form.data(), form.size(), name, value, sizeof value);
    // mg_get_var is negative for a missing field and also for one that does not fit in `value`;
    // both come out empty.
    return n < 0 ? "" : std::string(value, size_t(n));
}

// --- Routes -------------------------------------------------------------------

const char* state_of(const Shared& s, const Node& n, Clock::time_point now) {
    if (!n.announced) return "unannounced";
    // The scale stretches the age, not the limits. At scale 1 a node is late after 9.6 s and gone
    // after 28.8 s; at scale 10 after 0.96 s and 2.88 s. A retained announce counts from its
    // arrival here as well, which is why the page is also given "retained".
    const double since = std::chrono::duration<double>(now - n.heard).count() * s.args.time_scale;
    if (since > kGoneAfter * kAnnouncePeriod) return "gone";
    if (since > kAnnouncePeriod) return "late";
    return "up";
}

int nodes(mg_connection* c, Shared& s) {
    std::string out = "{\"now\":" + std::to_string(unix_ms()) + ",\"history\":" +
                      (s.args.db.empty() ? "false" : "true") + ",\"nodes\":[";
    {
        // The lock covers only the building of the list; the reply goes out after it is released.
        std::lock_guard<std::mutex> g(s.lock);
        const auto now = Clock::now();
        bool first = true;
        for (const auto& [mac, n] : s.nodes) {
            out += first ? "{" : ",{";
            first = false;
            out += "\"mac\":" + json::quoted(mac) + ",\"name\":" + json::quoted(n.announce.short_name) +
                   ",\"ip\":" + json::quoted(n.announce.ip_addr) + ",\"latitude\":" + json::quoted(n.announce.latitude) +
                   ",\"longitude\":" + json::quoted(n.announce.longitude) + ",\"state\":\"" + state_of(s, n, now) +
                   "\",\"retained\":" + (n.retained ? "true" : "false") +
                   ",\"heard\":" + std::to_string(n.heard_ms) + ",\"sweeps\":" + std::to_string(n.sweeps) + "}";
        }
    }
    return reply(c, 200, "application/json", out + "]}");
}

// A short or failed write counts as the end of the page's connection.
bool send_text(mg_connection* c, const std::string& text) {
    return mg_write(c, text.data(), text.size()) == int(text.size());
}

// The documents as server-sent events, each with its number as id so that a
// reconnected page goes on where it left off; one that fell behind gets a
// "missed" event with how many went by.
int stream(mg_connection* c, Shared& s) {
    uint64_t next;
    {
        std::lock_guard<std::mutex> g(s.lock);
        if (s.streams >= kMaxStreams) {
            return reply(c, 503, "text/plain; charset=utf-8", "too many pages open; try again later\n", "5");
        }
        s.streams++;
        // A page without a usable Last-Event-ID starts at the oldest document kept, so it has
        // something to draw at once.
        next = s.next_id - s.documents.size();
        const char* last = mg_get_header(c, "Last-Event-ID");
        uint64_t seen;
        // Only numbers already given out are accepted. After a restart of serve the count begins
        // at 1 again, and a page that comes back with a higher number falls to the start chosen
        // above.
        if (last && cli::whole<uint64_t>(last, 0, s.next_id - 1, seen)) next = seen + 1;
    }
    start_reply(c, 200, "text/event-stream");
    send_headers(c);
    bool ok = send_text(c, "retry: 1000\n\n");
    while (ok) {
        std::string out;
        {
            std::unique_lock<std::mutex> g(s.lock);
            // The predicate is tested under the lock before waiting, so a document added while the
            // last text was being sent is not slept through.
            s.news.wait_for(g, kHeartbeat, [&] { return s.stopping || s.next_id > next; });
            if (s.stopping) break;
            const uint64_t oldest = s.next_id - s.documents.size();
            // With 45 the oldest kept, a page that next needs 11 is told that 34 were missed and
            // goes on at 45. This must come before the loop below, whose index next - oldest would
            // otherwise wrap around.
            if (next < oldest) {
                out += "event: missed\ndata: " + std::to_string(oldest - next) + "\n\n";
                next = oldest;
            }
            for (; next < s.next_id; ++next)
                out += "id: " + std::to_string(next) + "\ndata: " + s.documents[next - oldest] + "\n\n";
        }
        // Sent with the lock released, so a slow page delays only its own thread. It catches up,
        // or learns what it missed, on the next turn.
        ok = send_text(c, out.empty() ? ": still here\n\n" : out);
    }
    // Reached when a write fails and when serve stops; the place taken above has to be given back
    // on both ways out.
    std::lock_guard<std::mutex> g(s.lock);
    s.streams--;
    return 200;
}

// The node's stored sweeps in [since, until), at most kHistoryMax of them.
int history(mg_connection* c, Shared& s) {
    if (s.args.db.empty()) return refuse(c, 404, "no store: start serve with --db");
    const char* query = mg_get_request_info(c)->query_string;
    const std::string q = query ? query : "";
    Store::Selection which;
    which.node = field(q, "node");
    if (!cli::whole<int64_t>(field(q, "since"), 0, INT64_MAX, which.since) ||
        !cli::whole<int64_t>(field(q, "until"), 0, INT64_MAX, which.until) || which.node.empty())
        return refuse(c, 400, "history needs node, since and until (Unix seconds)");
    std::string error;
    // Opened for each request in the thread that answers it, for reading only.
    auto store = Store::open(s.args.db, Store::Access::read, &error);
    if (!store) return refuse(c, 500, error);
    std::string out = "{\"sweeps\":[";
    size_t n = 0;
    bool more = false;
    bool ok = store->each(which, [&](const Sweep& w) {
        // Asked about sweep 2001, with 2000 written, it sets `more` and returns false to end the
        // walk.
        if (n == kHistoryMax) return more = true, false;
        out += n++ ? ",{" : "{";
        // Stored times are whole seconds; the page gets milliseconds, as in the live documents.
        out += "\"at\":" + std::to_string(w.received * 1000) + ",\"fmin\":" + std::to_string(w.periodogram.fmin) +
               ",\"fmax\":" + std::to_string(w.periodogram.fmax) + ",\"levels\":" + levels_json(w.periodogram.levels) +
               "}";
        return true;
    }, &error);
    // A walk cut short at the limit is not an error, so `more` is checked along with the result.
    if (!ok && !more) return refuse(c, 500, error);
    return reply(c, 200, "application/json", out + "],\"more\":" + (more ? "true" : "false") + "}");
}

// A scan job from the form: node (a MAC text or "all"), fmin, fmax,
// nsamples, every (seconds, 0 or absent: once).
int scan(mg_connection* c, Shared& s, const std::string& body) {
    Job j;
    const std::string node = field(body, "node");
    if (!cli::whole<int32_t>(field(body, "fmin"), 1, INT32_MAX, j.scan.fmin) ||
        !cli::whole<int32_t>(field(body, "fmax"), 1, INT32_MAX, j.scan.fmax) ||
        !cli::whole<int32_t>(field(body, "nsamples"), 4, INT32_MAX, j.scan.nsamples))
        return refuse(c, 400, "fmin and fmax must be whole numbers of Hz from 1 to 2147483647 and nsamples a whole number from 4 up");
    std::string every = field(body, "every");
    if (!every.empty()) {
        long whole = 0;
        if (!cli::whole<long>(every, 0, 86400, whole)) return refuse(c, 400, "every must be 0 to 86400 seconds");
        j.every = double(whole);
    }
    std::string why = scan_job_error(j.scan);
    if (!why.empty()) return refuse(c, 400, why);
    // Held from the check of the node to the push, so the queue cannot grow past kMaxJobs between
    // the two.
    std::lock_guard<std::mutex> g(s.lock);
    if (node != "all" && !s.nodes.count(node)) return refuse(c, 400, "no node " + json::quoted(node) + " has been heard");
    if (s.jobs.size() >= kMaxJobs) return reply(c, 503, "text/plain; charset=utf-8", "too many jobs waiting\n", "1");
    j.node = node == "all" ? "" : node;
    s.jobs.push_back(std::move(j));
    return reply(c, 204, nullptr, "");
}

// Every request comes through here, and the gate is asked before any route. The status returned is
// nonzero, which tells civetweb that the request has been answered.
int handle(mg_connection* c, void* data) {
    Shared& s = *static_cast<Shared*>(data);
    if (!panel::gate_passes(s.host, s.port, mg_get_header(c, "Host"), mg_get_header(c, "Origin")))
        return refuse(c, 403, "forbidden: not this server's host or origin");
    const mg_request_info* ri = mg_get_request_info(c);
    const std::string method = ri->request_method, path = ri->local_uri ? ri->local_uri : "";
    auto wrong_method = [&] { return refuse(c, 405, "method not allowed"); };
    for (size_t i = 0; i < panel::SERVE_ASSET_COUNT; i++) {
        const panel::Asset& a = panel::SERVE_ASSETS[i];
        if (path != a.path) continue;
        if (method != "GET") return wrong_method();
        return reply(c, 200, a.type, std::string(reinterpret_cast<const char*>(a.bytes), a.size));
    }
    if (path == "/nodes") return method == "GET" ? nodes(c, s) : wrong_method();
    if (path == "/events") return method == "GET" ? stream(c, s) : wrong_method();
    if (path == "/history") return method == "GET" ? history(c, s) : wrong_method();
    if (path == "/scan" || path == "/stop" || path == "/set-time") {
        if (method != "POST") return wrong_method();
        std::string body;
        if (!read_body(c, &body)) return refuse(c, 413, "body too large");
        if (path == "/scan") return scan(c, s, body);
        std::lock_guard<std::mutex> g(s.lock);
        (path == "/stop" ? s.stop_repeats : s.set_time) = true;
        return reply(c, 204, nullptr, "");
    }
    return refuse(c, 404, "not found");
}

std::mutex g_error_lock;
std::string g_first_error;

// civetweb's own error replies (a bad request line, a header too long)
// would date their headers outside the header lock: they go through ours.
int civetweb_error(mg_connection* c, int status, const char* message) {
    refuse(c, status, message ? message : "");
    // Zero tells civetweb that the reply has been sent, so it adds no page of its own.
    return 0;
}

int keep_message(const mg_connection*, const char* message) {
    std::lock_guard<std::mutex> g(g_error_lock);
    // The first message is kept because serve() adds it to its error when civetweb does not start.
    // Returning 1 keeps civetweb from logging the message itself.
    if (g_first_error.empty()) g_first_error = message;
    return 1;
}

}  // namespace

int serve(const Invocation& inv) {
    Shared& s = *new Shared;  // outlives civetweb's threads
    s.args = inv.serve;
    s.topics = Topics{inv.topic_prefix};
    std::string error;
    // The broker comes first: without a session and both subscriptions no port is opened.
    auto session = Session::open(inv.broker, &error);
    if (!session || !session->subscribe({s.topics.every_announce(), s.topics.every_data()}, &error))
        return failed(error);
    mg_init_library(0);
    mg_callbacks callbacks;
    std::memset(&callbacks, 0, sizeof callbacks);
    callbacks.log_message = keep_message;
    callbacks.http_error = civetweb_error;
    const std::string listen = s.args.host + ":" + std::to_string(s.args.port);
    const char* options[] = {"listening_ports", listen.c_str(), "num_threads", kThreads, "request_timeout_ms",
                             kTimeoutMs, "access_control_allow_origin", "", "access_control_allow_methods", "",
                             "access_control_allow_headers", "", nullptr};
    mg_context* ctx = mg_start(&callbacks, &s, options);
    if (!ctx) {
        std::lock_guard<std::mutex> g(g_error_lock);
        return failed("cannot serve on " + listen + (g_first_error.empty() ? "" : ": " + g_first_error));
    }
    mg_server_port ports[1];
    // Host and port are set before the handler is registered below, since handle() reads them
    // without the lock. The port is asked back from civetweb because a configured 0 lets the
    // system choose one.
    s.host = s.args.host;
    s.port = mg_get_server_ports(ctx, 1, ports) == 1 ? uint16_t(ports[0].port) : s.args.port;
    mg_set_request_handler(ctx, "/", handle, &s);
    std::fprintf(stderr, "serve: http://%s:%u/\n", s.host.c_str(), unsigned(s.port));
    std::fflush(stderr);

    std::vector<Job> repeats;
    int status = kExitOk;
    while (!stop_requested()) {
        // Waits at most 100 ms, so what a page asks for is sent soon even when no node speaks. An
        // empty result without an error is a plain timeout or a stop request.
        std::optional<Message> m = session->next(next_due(repeats, Clock::now() + 100ms), &error);
        if (!error.empty()) {
            status = failed(error);
            break;
        }
        if (m && m->payload.size() <= kMaxDocument) {
            Topics::Origin from = s.topics.origin(m->topic);
            if (from.announce) took_announce(s, from.mac, *m);
            else took_periodogram(s, from.mac, *m);
        }
        if (!send_jobs(s, *session, repeats, &error)) {
            status = failed(error);
            break;
        }
    }
    {
        std::lock_guard<std::mutex> g(s.lock);
        // Must come before mg_stop(), which waits for civetweb's threads: a stream leaves its loop
        // only on this flag or a failed write.
        s.stopping = true;
    }
    s.news.notify_all();
    mg_stop(ctx);
    return status;
}

}  // namespace skarvelctl
