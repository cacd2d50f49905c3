/*
 * Runs one MQTT client whose network thread and calling thread meet in a shared inbox and a list
 * of acknowledged message ids. The library's thread fills both through the static callbacks, under
 * one mutex, and signals a condition variable. The calling thread sends a request or asks for a
 * message, then sleeps until its own condition holds or its time is up.
 */
#include "tests/support/peer.h"

#include <mosquitto.h>

#include <algorithm>
#include <chrono>

namespace e2e {
namespace {

std::chrono::steady_clock::time_point deadline(double seconds) {
    return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(seconds));
}

}  // namespace

Peer::Peer(uint16_t port, const std::string& clientId) {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
    // Without an id the library makes one up, which it allows only with a clean session (true).
    // Passing `this` is what gives the callbacks their `self`.
    mosq_ = mosquitto_new(clientId.empty() ? nullptr : clientId.c_str(), true, this);
    mosquitto_connect_callback_set(mosq_, on_connect);
    mosquitto_message_callback_set(mosq_, on_message);
    mosquitto_publish_callback_set(mosq_, on_ack);
    mosquitto_subscribe_callback_set(mosq_, on_subscribe);
    if (mosquitto_connect(mosq_, "127.0.0.1", port, 60) != MOSQ_ERR_SUCCESS) return;
    mosquitto_loop_start(mosq_);
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_until(lock, deadline(10.0), [&] { return connected_.load(); });
}

Peer::~Peer() {
    mosquitto_disconnect(mosq_);
    // An unforced stop joins the network thread, which ends only once the disconnect above was
    // asked for.
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
}

void Peer::on_connect(struct mosquitto*, void* self, int rc) {
    Peer* p = (Peer*)self;
    std::lock_guard<std::mutex> lock(p->mutex_);
    p->connected_ = rc == 0;
    p->changed_.notify_all();
}

void Peer::on_message(struct mosquitto*, void* self, const struct mosquitto_message* m) {
    Peer* p = (Peer*)self;
    std::lock_guard<std::mutex> lock(p->mutex_);
    // Copied by length, since a payload may hold zero bytes and the library frees the message
    // after the callback.
    p->inbox_.push_back({m->topic, std::string((const char*)m->payload, (size_t)m->payloadlen), m->qos,
                         m->retain});
    p->changed_.notify_all();
}

void Peer::on_ack(struct mosquitto*, void* self, int mid) {
    Peer* p = (Peer*)self;
    std::lock_guard<std::mutex> lock(p->mutex_);
    p->acked_.push_back(mid);
    p->changed_.notify_all();
}

// Subscriptions and publications draw their ids from one counter of the client, so one list of
// acknowledged ids serves both.
void Peer::on_subscribe(struct mosquitto* m, void* self, int mid, int, const int*) { on_ack(m, self, mid); }

bool Peer::wait_ack(int mid, double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Ids stay in the list, so an acknowledgement that came before this wait began still counts.
    return changed_.wait_until(lock, deadline(seconds), [&] {
        return std::find(acked_.begin(), acked_.end(), mid) != acked_.end();
    });
}

bool Peer::subscribe(const std::string& topic, int qos) {
    int mid = 0;
    if (mosquitto_subscribe(mosq_, &mid, topic.c_str(), qos) != MOSQ_ERR_SUCCESS) return false;
    return wait_ack(mid, 10.0);
}

bool Peer::publish(const std::string& topic, const std::string& payload, int qos, bool retain) {
    int mid = 0;
    if (mosquitto_publish(mosq_, &mid, topic.c_str(), (int)payload.size(), payload.data(), qos, retain) !=
        MOSQ_ERR_SUCCESS)
        return false;
    return qos == 0 || wait_ack(mid, 10.0);
}

std::optional<PeerMessage> Peer::next(const std::string& topic, double seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto match = [&] {
        return std::find_if(inbox_.begin(), inbox_.end(), [&](const PeerMessage& m) { return m.topic == topic; });
    };
    if (!changed_.wait_until(lock, deadline(seconds), [&] { return match() != inbox_.end(); })) return std::nullopt;
    // The lock has been held since the predicate last ran, so this finds the same, oldest match.
    auto it = match();
    PeerMessage m = *it;
    inbox_.erase(it);
    return m;
}

size_t Peer::pending(const std::string& topic) {
    std::lock_guard<std::mutex> lock(mutex_);
    return (size_t)std::count_if(inbox_.begin(), inbox_.end(), [&](const PeerMessage& m) { return m.topic == topic; });
}

}  // namespace e2e
