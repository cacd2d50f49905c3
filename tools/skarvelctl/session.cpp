/*
 * Keeps one MQTT connection to a broker and turns libmosquitto's callbacks into calls that wait
 * for their answer. Everything runs on the caller's thread: serve() turns the network loop, the
 * callbacks it sets off only note what came in, and the waiting call then finds its answer there.
 * Messages that arrive during any wait queue up in the inbox until next() takes them. The signal
 * handler sets a flag that the same loop looks at, so SIGINT and SIGTERM end a wait early.
 */
#include "session.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

namespace skarvelctl {

namespace {

std::atomic<bool> g_stop{false};

// Storing to an atomic flag is about all a signal handler may do; the loop in serve() does the
// rest.
void request_stop(int) { g_stop.store(true, std::memory_order_relaxed); }

// How long the broker may take to answer a connect, subscribe or publish.
constexpr auto kAnswerWait = std::chrono::seconds(10);
// libmosquitto sends its pings from within the network loop, so a caller has to come back to the
// session more often than this.
constexpr int kKeepAliveS = 30;
// Exactly once, so a request is not carried out twice because a packet was sent again.
constexpr int kQos = 2;

// A broker with Nagle's algorithm on (mosquitto's default) holds its next
// small packet until the last one is acknowledged: what has been read is
// acknowledged at once, not after the delayed acknowledgement's 40 ms. The
// kernel leaves quick acknowledgements by itself, so this follows each read.
void acknowledge_now(int sock) {
    const int on = 1;
    if (sock >= 0) setsockopt(sock, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

// errno counts only for MOSQ_ERR_ERRNO, and another library call may change it, so this has to be
// called right after the one that failed.
std::string reason(int rc) {
    return rc == MOSQ_ERR_ERRNO ? std::strerror(errno) : mosquitto_strerror(rc);
}

}  // namespace

void stop_on_signals() {
    // Without SA_RESTART in the zeroed flags, a signal breaks off the wait in the network loop,
    // and the stop is seen at once.
    struct sigaction sa = {};
    sa.sa_handler = request_stop;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool stop_requested() { return g_stop.load(std::memory_order_relaxed); }

Session::Session(const BrokerAddress& broker)
    : name_("broker " + broker.host + ":" + std::to_string(broker.port)) {}

std::unique_ptr<Session> Session::open(const BrokerAddress& broker, std::string* error) {
    static const int init = mosquitto_lib_init();
    (void)init;
    std::unique_ptr<Session> s(new Session(broker));
    // Unique among tools on other hosts too, within MQTT 3.1's 23 characters.
    char id[32];
    // The longest id is 11 + 7 + 1 + 4 = 23 characters; the modulo keeps the process id to seven
    // digits.
    std::snprintf(id, sizeof id, "skarvelctl-%d-%04x", int(getpid() % 10000000),
                  unsigned(std::random_device{}() & 0xffff));
    // The callbacks get this pointer back, so the Session must stay at its address for as long as
    // the client lives.
    s->mosq_ = mosquitto_new(id, true, s.get());
    if (!s->mosq_) {
        *error = "cannot create an MQTT client: " + std::string(std::strerror(errno));
        return nullptr;
    }
    mosquitto_int_option(s->mosq_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V31);
    // A request goes out at once, not behind an acknowledgement still due.
    mosquitto_int_option(s->mosq_, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_callback_set(s->mosq_, on_connect);
    mosquitto_disconnect_callback_set(s->mosq_, on_disconnect);
    mosquitto_subscribe_callback_set(s->mosq_, on_subscribe);
    mosquitto_publish_callback_set(s->mosq_, on_publish);
    mosquitto_message_callback_set(s->mosq_, on_message);
    int rc = mosquitto_connect(s->mosq_, broker.host.c_str(), broker.port, kKeepAliveS);
    if (rc != MOSQ_ERR_SUCCESS) {
        *error = "cannot reach " + s->name_ + ": " + reason(rc);
        return nullptr;
    }
    Session* raw = s.get();
    // mosquitto_connect only opens the connection and sends the request; the broker's verdict
    // comes through on_connect, which sets connack_ to 0 or a refusal code.
    if (!s->serve([raw] { return raw->connack_ >= 0; }, Clock::now() + kAnswerWait,
                  "the connection", error))
        return nullptr;
    if (s->connack_ != 0) {
        *error = s->name_ + " refused the connection: " + mosquitto_connack_string(s->connack_);
        return nullptr;
    }
    return s;
}

Session::~Session() {
    if (!mosq_) return;
    // Says goodbye only where the broker had accepted and is still there; the one turn of the loop
    // gives the packet a chance to leave.
    if (connack_ == 0 && !lost_) {
        mosquitto_disconnect(mosq_);
        mosquitto_loop(mosq_, 0, 1);
    }
    mosquitto_destroy(mosq_);
}

// Runs the network loop until done(), the deadline, a stop request or the
// end of the connection; true only for done().
template <class Done>
bool Session::serve(Done done, Clock::time_point deadline, const char* waiting_for,
                    std::string* error) {
    // done() is asked before the other tests, so an answer or message already in hand is still
    // delivered after the connection is lost or the deadline has passed.
    while (!done()) {
        if (lost_) {
            *error = "lost the connection to " + name_;
            return false;
        }
        auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) {
            *error = "no answer from " + name_ + " to " + waiting_for;
            return false;
        }
        if (stop_requested()) {
            *error = "interrupted";
            return false;
        }
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
        // The cast rounds down, so with 0.4 ms left the added 1 avoids waiting 0 ms in a busy
        // loop. The limit of 100 ms bounds how long a stop request goes unseen.
        int rc = mosquitto_loop(mosq_, int(std::min<long long>(ms + 1, 100)), 1);
        // A signal that interrupts the wait is no lost connection; the next turn finds the stop
        // flag if one was set.
        if (rc != MOSQ_ERR_SUCCESS && !(rc == MOSQ_ERR_ERRNO && errno == EINTR)) lost_ = true;
        acknowledge_now(mosquitto_socket(mosq_));
    }
    return true;
}

bool Session::subscribe(const std::vector<std::string>& topics, std::string* error) {
    for (const std::string& topic : topics) {
        int mid = 0;
        int rc = mosquitto_subscribe(mosq_, &mid, topic.c_str(), kQos);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = "cannot subscribe to " + topic + ": " + reason(rc);
            return false;
        }
        // Erasing uses the acknowledgement up, so a later request that gets the same id does not
        // take it for its own.
        if (!serve([this, mid] { return acknowledged_.erase(mid) > 0; },
                   Clock::now() + kAnswerWait, "a subscription", error))
            return false;
        if (refused_.erase(mid)) {
            *error = name_ + " refused the subscription to " + topic;
            return false;
        }
    }
    return true;
}

bool Session::publish(const std::string& topic, const std::string& payload, std::string* error) {
    int mid = 0;
    int rc = mosquitto_publish(mosq_, &mid, topic.c_str(), int(payload.size()), payload.data(), kQos,
                               false);
    if (rc != MOSQ_ERR_SUCCESS) {
        *error = "cannot publish on " + topic + ": " + reason(rc);
        return false;
    }
    // At QoS 2 on_publish comes when the whole handshake is over, so true means that the broker
    // has taken the message, not that a node has seen it.
    return serve([this, mid] { return acknowledged_.erase(mid) > 0; }, Clock::now() + kAnswerWait,
                 "a publish", error);
}

std::optional<Message> Session::next(Clock::time_point deadline, std::string* error) {
    std::string why;
    if (!serve([this] { return !inbox_.empty(); }, deadline, "", &why)) {
        // A deadline or a stop request is an ordinary end here: `error` stays untouched, and only
        // a lost connection fills it in.
        if (lost_) *error = why;
        return std::nullopt;
    }
    Message m = std::move(inbox_.front());
    inbox_.pop_front();
    return m;
}

void Session::on_connect(mosquitto*, void* self, int rc) { static_cast<Session*>(self)->connack_ = rc; }

void Session::on_disconnect(mosquitto*, void* self, int) { static_cast<Session*>(self)->lost_ = true; }

void Session::on_subscribe(mosquitto*, void* self, int mid, int count, const int* granted) {
    Session* s = static_cast<Session*>(self);
    // Both sets are filled in the same callback, so once subscribe() sees the acknowledgement, a
    // refusal is already on record. A broker grants 0 to 2 and answers 128 for a refusal.
    s->acknowledged_.insert(mid);
    for (int i = 0; i < count; ++i)
        if (granted[i] > kQos) s->refused_.insert(mid);
}

void Session::on_publish(mosquitto*, void* self, int mid) {
    static_cast<Session*>(self)->acknowledged_.insert(mid);
}

void Session::on_message(mosquitto*, void* self, const mosquitto_message* m) {
    Session* s = static_cast<Session*>(self);
    // Copied, because libmosquitto frees the message when the callback returns.
    s->inbox_.push_back({m->topic, std::string(static_cast<const char*>(m->payload), size_t(m->payloadlen)),
                         m->retain});
}

}  // namespace skarvelctl
