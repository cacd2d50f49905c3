// The MQTT client library over libmosquitto. The network loop runs on the
// thread inside MQTTClient_run, so every event reaches the callback there;
// the other calls queue their packet, wake that loop and wait for its answer.
// The loop keeps the connection alive itself (mqtt/keepalive.h): the
// library's own keep-alive counts from before a blocking TCP connect and so
// drops a connection that took longer than a period, before its CONNACK.
// It also gives up a connection whose broker answers pings but has lost an
// acknowledgement a call waits for.
// It sleeps until its socket has something, a caller wakes it or the
// keep-alive is next due: an idle client costs no wakeups of its own.
#include "mqttclient.h"

#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/host/kernel_host.h"
#include "platform/host/network.h"
#include "platform/host/taps.h"
#include "platform/mqtt/keepalive.h"
#include "platform/mqtt/lifecycle.h"

namespace {

using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

const auto RUN_START_TIMEOUT = seconds(2);
// A delete waits this long for the loop to end, which it does once its
// DISCONNECT is out or the keep-alive has given the link up.
const auto LEAVE_TIMEOUT = seconds(20);
// How soon the loop tries again to send a PINGREQ that found no room.
const int PING_RETRY_MS = 50;
const int DEFAULT_KEEPALIVE_S = 25;
// An acknowledgement awaited this many keep-alive periods of kernel time is
// one the broker has lost (one that dropped packets to a flooded client
// does), however well the link still carries pings.
const uint64_t ACK_LOST_PERIODS = 2;

struct Client {
    struct mosquitto* mosq = nullptr;
    MQTTClient_EventCB callback = nullptr;
    std::string server;
    uint16_t serverPort = 0;
    std::atomic<uint16_t> keepAlive{DEFAULT_KEEPALIVE_S};

    std::mutex m;
    std::condition_variable changed;
    // Held through each blocking call and the disconnect: the library
    // serialises its callers. A disconnect first ends the call under way.
    std::mutex calls;
    mqtt::Life life;
    // Message ids of blocking calls: unanswered (with the kernel ms when
    // sent) and answered.
    std::map<int, uint64_t> waiting;
    std::set<int> acked;
    std::atomic<bool> linkDown{false};
    int linkToken = 0;
    // Written by any thread that has work for the loop.
    int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // The loop's own: when its last PINGREQ went out.
    std::optional<Clock::time_point> lastPing;

    ~Client() {
        if (linkToken != 0) host::network_remove_link_down(linkToken);
        mosquitto_destroy(mosq);
        if (wake >= 0) close(wake);
    }
};

Client* client_of(void* obj) { return static_cast<Client*>(obj); }

// Under c->m: moves the client's life on and wakes every wait on it.
void happen(Client* c, mqtt::LifeEvent e) {
    c->life = mqtt::life_next(c->life, e);
    c->changed.notify_all();
}

void wake_loop(Client* c) {
    uint64_t one = 1;
    (void)!write(c->wake, &one, sizeof(one));
}

// Live clients by handle. A call holds its client while it runs, so a
// delete from another thread never frees it under that call, and a handle
// used after its delete only fails.
struct Registry {
    std::mutex m;
    std::map<MQTTClient_Handle, std::shared_ptr<Client>> clients;
};

Registry& registry() {
    static Registry& r = *new Registry;  // never destroyed: clients outlive main
    return r;
}

std::shared_ptr<Client> find(MQTTClient_Handle handle) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    auto it = r.clients.find(handle);
    return it == r.clients.end() ? nullptr : it->second;
}

std::shared_ptr<Client> take(MQTTClient_Handle handle) {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    auto it = r.clients.find(handle);
    if (it == r.clients.end()) return nullptr;
    std::shared_ptr<Client> c = it->second;
    r.clients.erase(it);
    return c;
}

void on_connect(struct mosquitto*, void* obj, int rc, int flags) {
    Client* c = client_of(obj);
    uint16_t ack = (uint16_t)(((flags & 0xFF) << 8) | (rc & 0xFF));
    MQTTClient_OperationMetaDataCB_t meta = {MQTT_PACKET_CONNACK};
    c->callback(MQTT_CLIENT_OPERATION_CB_EVENT, &meta, sizeof(meta), &ack, sizeof(ack));
    std::lock_guard<std::mutex> lock(c->m);
    happen(c, rc == 0 ? mqtt::LifeEvent::Accepted : mqtt::LifeEvent::Refused);
}

void on_disconnect(struct mosquitto*, void* obj, int) {
    Client* c = client_of(obj);
    bool lost;
    {
        std::lock_guard<std::mutex> lock(c->m);
        lost = mqtt::life_lost_on_drop(c->life);
        happen(c, mqtt::LifeEvent::Dropped);
    }
    if (lost) c->callback(MQTT_CLIENT_DISCONNECT_CB_EVENT, nullptr, 0, nullptr, 0);
}

void on_message(struct mosquitto*, void* obj, const struct mosquitto_message* msg) {
    // libmosquitto does not pass the duplicate flag on.
    MQTTClient_RecvMetaDataCB_t meta = {msg->topic, (int32_t)strlen(msg->topic), false, (uint8_t)msg->qos,
                                        msg->retain};
    client_of(obj)->callback(MQTT_CLIENT_RECV_CB_EVENT, &meta, sizeof(meta), msg->payload,
                             (uint32_t)msg->payloadlen);
}

void on_ack(struct mosquitto*, void* obj, int mid) {
    Client* c = client_of(obj);
    std::lock_guard<std::mutex> lock(c->m);
    if (c->waiting.erase(mid) != 0) c->acked.insert(mid);
    c->changed.notify_all();
}

void on_suback(struct mosquitto* mosq, void* obj, int mid, int, const int*) { on_ack(mosq, obj, mid); }

// Sends one packet through `send` (which yields its message id) and waits
// for its acknowledgement. The lock is held across the send so that an
// answer cannot arrive before its id is known.
template <typename Send>
int16_t acknowledged(Client* c, Send send) {
    kernel::before_wait();
    std::lock_guard<std::mutex> serial(c->calls);
    std::unique_lock<std::mutex> lock(c->m);
    if (!mqtt::life_may_send(c->life)) return -1;
    int mid = 0;
    if (send(&mid) != MOSQ_ERR_SUCCESS) return -1;
    c->waiting.emplace(mid, kernel::now_ms());
    wake_loop(c);
    // The loop ends the connection when the answer is lost or the link silent.
    c->changed.wait(lock, [&] { return c->acked.count(mid) != 0 || !mqtt::life_may_send(c->life); });
    bool ok = c->acked.count(mid) != 0;
    c->waiting.erase(mid);
    c->acked.erase(mid);
    return ok ? 0 : -1;
}

void library_init() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
}

uint32_t age_ms(const std::optional<Clock::time_point>& since, Clock::time_point now) {
    if (!since) return mqtt::NEVER_PINGED;
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *since).count();
    return (uint32_t)std::min<int64_t>(ms, mqtt::NEVER_PINGED - 1);
}

// libmosquitto sends PINGREQ only from its own keep-alive (mosquitto_loop_misc,
// which this loop never calls), so the loop writes the two bytes itself,
// beside the library. That holds only while nothing else writes to the
// socket (a threaded client's calls queue their packets for this loop) and
// only between packets: mosquitto_want_write is false exactly when the
// library has no packet queued or half written. This is the one place that
// leans on how libmosquitto queues; the room for both bytes is checked too.
bool send_pingreq(struct mosquitto* mosq, int sock) {
    static const uint8_t PINGREQ[2] = {0xC0, 0x00};
    pollfd room = {sock, POLLOUT, 0};
    if (mosquitto_want_write(mosq) || poll(&room, 1, 0) != 1 || (room.revents & POLLOUT) == 0) return false;
    return send(sock, PINGREQ, sizeof(PINGREQ), MSG_NOSIGNAL | MSG_DONTWAIT) == (ssize_t)sizeof(PINGREQ);
}

// Real milliseconds until the oldest acknowledgement awaited counts as lost
// (0: it does now), -1 when none is awaited or there is no keep-alive.
int ack_lost_in(Client* c, uint32_t periodMs) {
    uint64_t since;
    {
        std::lock_guard<std::mutex> lock(c->m);
        if (periodMs == 0 || c->waiting.empty()) return -1;
        since = std::min_element(c->waiting.begin(), c->waiting.end(),
                                 [](const auto& a, const auto& b) { return a.second < b.second; })
                    ->second;
    }
    const uint64_t lostAt = since + ACK_LOST_PERIODS * periodMs, now = kernel::now_ms();
    if (now >= lostAt) return 0;
    return (int)std::min<double>(std::ceil((double)(lostAt - now) / kernel::time_scale()), INT32_MAX);
}

// The ages of the link's data come from the kernel, which keeps them from
// the moment the TCP connection stood. Returns the milliseconds the loop may
// sleep before the keep-alive is due again or an acknowledgement awaited
// counts as lost (-1: never).
int keep_alive(Client* c, int sock) {
    tcp_info info{};
    socklen_t length = sizeof(info);
    if (getsockopt(sock, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return PING_RETRY_MS;
    bool accepted;
    {
        std::lock_guard<std::mutex> lock(c->m);
        accepted = mqtt::life_connected(c->life);
    }
    Clock::time_point now = Clock::now();
    mqtt::LinkAges ages = {info.tcpi_last_data_recv, info.tcpi_last_data_sent, age_ms(c->lastPing, now)};
    const uint32_t periodMs = c->keepAlive.load() * 1000u;
    switch (mqtt::keepalive_due(periodMs, accepted, ages)) {
    case mqtt::KeepAlive::Lost:
        // As a dropped link: the loop reads the end, the will stays due.
        shutdown(sock, SHUT_RDWR);
        return PING_RETRY_MS;
    case mqtt::KeepAlive::Ping:
        if (!send_pingreq(c->mosq, sock)) return PING_RETRY_MS;
        c->lastPing = now;
        ages.outMs = ages.pingMs = 0;
        break;
    case mqtt::KeepAlive::Idle:
        break;
    }
    const uint32_t wait = mqtt::keepalive_wait_ms(periodMs, accepted, ages);
    const int aliveMs = wait == mqtt::NEVER_PINGED ? -1 : (int)std::max<uint32_t>(wait, 1);
    const int ackLostMs = ack_lost_in(c, periodMs);
    return aliveMs < 0 || (ackLostMs >= 0 && ackLostMs < aliveMs) ? ackLostMs : aliveMs;
}

// A broker with Nagle's algorithm on (mosquitto's default) holds its next
// small packet until the last one is acknowledged: what has been read is
// acknowledged at once, not after the delayed acknowledgement's 40 ms. The
// kernel leaves quick acknowledgements by itself, so this follows each read.
void acknowledge_now(int sock) {
    const int on = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

// One turn of the network loop: keeps the connection alive, waits for the
// socket, a caller or the keep-alive's next moment, and moves what is due
// each way. False once the connection has ended.
bool loop_turn(Client* c) {
    int sock = mosquitto_socket(c->mosq);
    if (sock < 0) return false;
    // A dropped link ends the connection as the air would: no DISCONNECT.
    if (c->linkDown.exchange(false)) shutdown(sock, SHUT_RDWR);
    const int sleepMs = keep_alive(c, sock);
    kernel::before_wait();
    short out = mosquitto_want_write(c->mosq) ? POLLOUT : 0;
    pollfd fds[2] = {{sock, (short)(POLLIN | out), 0}, {c->wake, POLLIN, 0}};
    if (poll(fds, 2, sleepMs) < 0 && errno != EINTR) return false;
    uint64_t woken;
    if ((fds[1].revents & POLLIN) != 0) (void)!read(c->wake, &woken, sizeof(woken));
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        if (mosquitto_loop_read(c->mosq, 1) != MOSQ_ERR_SUCCESS) return false;
        acknowledge_now(sock);
    }
    if (mosquitto_want_write(c->mosq) && mosquitto_loop_write(c->mosq, 1) != MOSQ_ERR_SUCCESS) return false;
    // Judged after the read: an answer the loop was late to read still counts.
    // A lost one ends the connection as a dropped link, as the keep-alive does.
    if (ack_lost_in(c, c->keepAlive.load() * 1000u) == 0) shutdown(sock, SHUT_RDWR);
    return mosquitto_socket(c->mosq) >= 0;
}

}  // namespace

MQTTClient_Handle MQTTClient_create(MQTTClient_EventCB defaultCallback, MQTTClient_Attrib_t* attrib) {
    library_init();
    auto c = std::make_shared<Client>();
    c->callback = defaultCallback;
    if (attrib->connParams != nullptr && attrib->connParams->serverAddr != nullptr) {
        c->server = attrib->connParams->serverAddr;
        c->serverPort = attrib->connParams->port;
    }
    c->mosq = mosquitto_new(attrib->clientId, true, c.get());
    if (c->mosq == nullptr) return nullptr;
    mosquitto_int_option(c->mosq, MOSQ_OPT_PROTOCOL_VERSION,
                         attrib->mqttMode31 ? MQTT_PROTOCOL_V31 : MQTT_PROTOCOL_V311);
    // The loop is ours: packets queued by other threads are written by it.
    mosquitto_threaded_set(c->mosq, true);
    // A PUBLISH must not wait behind the acknowledgement of the last one.
    mosquitto_int_option(c->mosq, MOSQ_OPT_TCP_NODELAY, 1);
    mosquitto_connect_with_flags_callback_set(c->mosq, on_connect);
    mosquitto_disconnect_callback_set(c->mosq, on_disconnect);
    mosquitto_message_callback_set(c->mosq, on_message);
    mosquitto_publish_callback_set(c->mosq, on_ack);
    mosquitto_subscribe_callback_set(c->mosq, on_suback);
    mosquitto_unsubscribe_callback_set(c->mosq, on_ack);
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    r.clients[c.get()] = c;
    return c.get();
}

int16_t MQTTClient_set(MQTTClient_Handle handle, MQTTClient_Option option, void* value, uint16_t valueLength) {
    std::shared_ptr<Client> c = find(handle);
    if (!c) return -1;
    switch (option) {
    case MQTT_CLIENT_WILL_PARAM: {
        if (valueLength < sizeof(MQTTClient_Will_t)) return -1;
        const MQTTClient_Will_t* will = static_cast<const MQTTClient_Will_t*>(value);
        return mosquitto_will_set(c->mosq, will->willTopic, (int)strlen(will->willMsg), will->willMsg,
                                  will->willQos, will->retain) == MOSQ_ERR_SUCCESS
                   ? 0
                   : -1;
    }
    case MQTT_CLIENT_KEEPALIVE_TIME:
        if (valueLength < sizeof(uint16_t)) return -1;
        c->keepAlive = *static_cast<const uint16_t*>(value);
        return 0;
    default:
        return -1;
    }
}

int16_t MQTTClient_connect(MQTTClient_Handle handle) {
    std::shared_ptr<Client> c = find(handle);
    if (!c) return -1;
    std::string host;
    uint16_t port = 0;
    kernel::before_wait();
    bool up = host::network_route(c->server.c_str(), c->serverPort, &host, &port) &&
              mosquitto_connect(c->mosq, host.c_str(), port, c->keepAlive) == MOSQ_ERR_SUCCESS;
    std::unique_lock<std::mutex> lock(c->m);
    if (up && c->linkToken == 0) {
        Client* raw = c.get();
        c->linkToken = host::network_on_link_down([raw] {
            raw->linkDown.store(true);
            wake_loop(raw);
        });
    }
    happen(c.get(), up ? mqtt::LifeEvent::SocketUp : mqtt::LifeEvent::SocketFailed);
    if (!up) return -1;
    // However long the TCP connect took, the CONNACK decides; a broker that
    // stays silent is given up by the loop's keep-alive.
    c->changed.wait(lock, [&] { return mqtt::life_connect_answered(c->life); });
    return mqtt::life_connected(c->life) ? 0 : -1;
}

int16_t MQTTClient_run(MQTTClient_Handle handle) {
    std::shared_ptr<Client> c = find(handle);
    if (!c) return -1;
    std::unique_lock<std::mutex> lock(c->m);
    happen(c.get(), mqtt::LifeEvent::LoopStarted);
    c->changed.wait(lock, [&] { return mqtt::life_loop_may_start(c->life); });
    bool loop = mqtt::life_has_socket(c->life);
    lock.unlock();
    while (loop) loop = loop_turn(c.get());
    lock.lock();
    happen(c.get(), mqtt::LifeEvent::LoopEnded);
    return 0;
}

int16_t MQTTClient_subscribe(MQTTClient_Handle handle, MQTTClient_SubscribeParams_t* value,
                             uint8_t numberOfTopics) {
    // One SUBSCRIBE carries one QoS for all its topics in libmosquitto.
    std::vector<char*> topics;
    for (uint8_t i = 0; i < numberOfTopics; i++) {
        if (value[i].qos != value[0].qos) return -1;
        topics.push_back(value[i].topic);
    }
    std::shared_ptr<Client> c = find(handle);
    if (!c || topics.empty()) return -1;
    return acknowledged(c.get(), [&](int* mid) {
        return mosquitto_subscribe_multiple(c->mosq, mid, (int)topics.size(), topics.data(), value[0].qos, 0,
                                            nullptr);
    });
}

int16_t MQTTClient_unsubscribe(MQTTClient_Handle handle, MQTTClient_UnsubscribeParams_t* value,
                               uint8_t numberOfTopics) {
    std::vector<char*> topics;
    for (uint8_t i = 0; i < numberOfTopics; i++) topics.push_back(value[i].topic);
    std::shared_ptr<Client> c = find(handle);
    if (!c || topics.empty()) return -1;
    return acknowledged(c.get(), [&](int* mid) {
        return mosquitto_unsubscribe_multiple(c->mosq, mid, (int)topics.size(), topics.data(), nullptr);
    });
}

int16_t MQTTClient_publish(MQTTClient_Handle handle, char* topic, uint16_t topicLen, char* msg, uint16_t msgLen,
                           uint32_t flags) {
    std::shared_ptr<Client> c = find(handle);
    if (!c) return -1;
    std::string name(topic, topicLen);
    int qos = (int)(flags & 0x03);
    bool retain = (flags & MQTT_PUBLISH_RETAIN) != 0;
    auto send = [&](int* mid) { return mosquitto_publish(c->mosq, mid, name.c_str(), msgLen, msg, qos, retain); };
    int16_t result = -1;
    if (qos != MQTT_QOS0) {
        result = acknowledged(c.get(), send);
    } else {
        std::lock_guard<std::mutex> lock(c->m);
        int mid = 0;
        if (mqtt::life_connected(c->life) && send(&mid) == MOSQ_ERR_SUCCESS) {
            wake_loop(c.get());
            result = 0;
        }
    }
    if (host::PublishTap tap = host::publish_tap.load(std::memory_order_relaxed); tap && result == 0)
        tap(topic, topicLen, msg, msgLen);
    return result;
}

namespace host {

std::atomic<PublishTap> publish_tap{nullptr};

bool mqtt_connected() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.m);
    for (const auto& [handle, c] : r.clients) {
        std::lock_guard<std::mutex> state(c->m);
        if (mqtt::life_connected(c->life)) return true;
    }
    return false;
}

}  // namespace host

namespace {

// Ends a blocking call under way at once (it fails), then sends DISCONNECT
// behind whatever that call had queued.
int16_t disconnect(Client* c) {
    {
        std::lock_guard<std::mutex> lock(c->m);
        happen(c, mqtt::LifeEvent::Leave);
    }
    std::lock_guard<std::mutex> serial(c->calls);
    int rc = mosquitto_disconnect(c->mosq);
    wake_loop(c);
    return rc == MOSQ_ERR_SUCCESS ? 0 : -1;
}

}  // namespace

int16_t MQTTClient_disconnect(MQTTClient_Handle handle) {
    std::shared_ptr<Client> c = find(handle);
    return c ? disconnect(c.get()) : -1;
}

// The client is freed when the last call still using it returns.
int16_t MQTTClient_delete(MQTTClient_Handle handle) {
    std::shared_ptr<Client> c = take(handle);
    if (!c) return -1;
    kernel::before_wait();
    disconnect(c.get());
    std::unique_lock<std::mutex> lock(c->m);
    // A receive loop that never started is not waited for long.
    if (c->changed.wait_for(lock, RUN_START_TIMEOUT, [&] { return c->life.loop != mqtt::Loop::NotStarted; })) {
        c->changed.wait_for(lock, LEAVE_TIMEOUT, [&] { return c->life.loop == mqtt::Loop::Ended; });
    }
    return 0;
}
