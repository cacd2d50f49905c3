// The MQTT client library over libmosquitto. The network loop runs on the
// thread inside MQTTClient_run, so every event reaches the callback there;
// the other calls queue their packet, wake that loop and wait for its answer.
#include "mqttclient.h"

#include <mosquitto.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/network.h"
#include "host/taps.h"

namespace {

using std::chrono::seconds;

// Acknowledgements normally take milliseconds; a silent broker must not
// hold a caller for ever.
const auto ACK_TIMEOUT = seconds(20);
const auto RUN_START_TIMEOUT = seconds(2);
// How often the loop looks at the link and at a pending delete.
const int LOOP_POLL_MS = 50;
const int DEFAULT_KEEPALIVE_S = 25;

struct Client {
    struct mosquitto* mosq = nullptr;
    MQTTClient_EventCB callback = nullptr;
    std::string server;
    uint16_t serverPort = 0;
    int keepAlive = DEFAULT_KEEPALIVE_S;

    std::mutex m;
    std::condition_variable changed;
    // Held through each blocking call and the disconnect: the library
    // serialises its callers, so a delete waits for a publish under way.
    std::mutex calls;
    bool attempted = false;  // the connect attempt is over (socket up or not)
    bool socketUp = false;
    bool connackSeen = false;
    bool connected = false;  // CONNACK accepted, connection not ended
    bool leaving = false;    // disconnect or delete requested
    bool runStarted = false;
    bool runEnded = false;
    std::set<int> waiting;   // message ids of blocking calls
    std::set<int> acked;
    std::atomic<bool> linkDown{false};
    int linkToken = 0;

    ~Client() {
        if (linkToken != 0) host::network_remove_link_down(linkToken);
        mosquitto_destroy(mosq);
    }
};

Client* client_of(void* obj) { return static_cast<Client*>(obj); }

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
    c->connackSeen = true;
    c->connected = rc == 0;
    c->changed.notify_all();
}

void on_disconnect(struct mosquitto*, void* obj, int) {
    Client* c = client_of(obj);
    bool lost;
    {
        std::lock_guard<std::mutex> lock(c->m);
        lost = c->connected && !c->leaving;
        c->connected = false;
        c->changed.notify_all();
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
    if (c->waiting.count(mid) != 0) c->acked.insert(mid);
    c->changed.notify_all();
}

void on_suback(struct mosquitto* mosq, void* obj, int mid, int, const int*) { on_ack(mosq, obj, mid); }

// Sends one packet through `send` (which yields its message id) and waits
// for its acknowledgement. The lock is held across the send so that an
// answer cannot arrive before its id is known.
template <typename Send>
int16_t acknowledged(Client* c, Send send) {
    std::lock_guard<std::mutex> serial(c->calls);
    std::unique_lock<std::mutex> lock(c->m);
    if (!c->connected) return -1;
    int mid = 0;
    if (send(&mid) != MOSQ_ERR_SUCCESS) return -1;
    c->waiting.insert(mid);
    bool done = c->changed.wait_for(lock, ACK_TIMEOUT, [&] { return c->acked.count(mid) != 0 || !c->connected; });
    bool ok = done && c->acked.count(mid) != 0;
    c->waiting.erase(mid);
    c->acked.erase(mid);
    return ok ? 0 : -1;
}

void library_init() {
    static std::once_flag once;
    std::call_once(once, [] { mosquitto_lib_init(); });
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
    bool up = host::network_route(c->server.c_str(), c->serverPort, &host, &port) &&
              mosquitto_connect(c->mosq, host.c_str(), port, c->keepAlive) == MOSQ_ERR_SUCCESS;
    std::unique_lock<std::mutex> lock(c->m);
    if (up && c->linkToken == 0) {
        Client* raw = c.get();
        c->linkToken = host::network_on_link_down([raw] { raw->linkDown.store(true); });
    }
    c->attempted = true;
    c->socketUp = up;
    c->changed.notify_all();
    if (!up) return -1;
    c->changed.wait_for(lock, ACK_TIMEOUT, [&] { return c->connackSeen || c->runEnded; });
    return c->connected ? 0 : -1;
}

int16_t MQTTClient_run(MQTTClient_Handle handle) {
    std::shared_ptr<Client> c = find(handle);
    if (!c) return -1;
    std::unique_lock<std::mutex> lock(c->m);
    c->runStarted = true;
    c->changed.notify_all();
    c->changed.wait(lock, [&] { return c->attempted || c->leaving; });
    bool loop = c->socketUp;
    lock.unlock();
    while (loop) {
        // A dropped link ends the connection as the air would: no DISCONNECT.
        if (c->linkDown.exchange(false)) shutdown(mosquitto_socket(c->mosq), SHUT_RDWR);
        loop = mosquitto_loop(c->mosq, LOOP_POLL_MS, 1) == MOSQ_ERR_SUCCESS;
    }
    lock.lock();
    c->connected = false;
    c->runEnded = true;
    c->changed.notify_all();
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
        if (c->connected) result = send(&mid) == MOSQ_ERR_SUCCESS ? 0 : -1;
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
        if (c->connected) return true;
    }
    return false;
}

}  // namespace host

namespace {

int16_t disconnect(Client* c) {
    std::lock_guard<std::mutex> serial(c->calls);
    {
        std::lock_guard<std::mutex> lock(c->m);
        c->leaving = true;
        c->changed.notify_all();
    }
    return mosquitto_disconnect(c->mosq) == MOSQ_ERR_SUCCESS ? 0 : -1;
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
    disconnect(c.get());
    std::unique_lock<std::mutex> lock(c->m);
    // A receive loop that never started is not waited for long.
    if (c->changed.wait_for(lock, RUN_START_TIMEOUT, [&] { return c->runStarted; })) {
        c->changed.wait_for(lock, ACK_TIMEOUT, [&] { return c->runEnded; });
    }
    return 0;
}
