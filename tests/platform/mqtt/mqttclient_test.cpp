// The MQTT client library over libmosquitto, against a real broker and a
// raw listener that shows the bytes on the wire.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/nwp.h"
#include "tests/support/e2e.h"
#include "tests/support/fake_broker.h"
#include "platform/host/kernel_host.h"
#include "platform/host/network.h"
#include "platform/nwp/nwp_host.h"
#include "tests/support/node_texts.h"
#include "mqttclient.h"

namespace {

using e2e::FakeBroker;
using Clock = std::chrono::steady_clock;

// Real seconds for what the client does by itself; generous for a loaded machine.
const double WAIT_S = 30;


// A copy of one callback's arguments, so tests can read it after the callback has returned. The
// topic, QoS and retain flag are filled for received messages and messageType for operations;
// otherwise they stay empty or zero. The thread id shows where the callback ran.
struct Event {
    int32_t kind;
    uint32_t messageType;
    std::string topic;
    std::string data;
    int qos;
    bool retain;
    std::thread::id thread;
};

// Guards gEvents, which the receive loop's thread fills while the test's thread reads.
std::mutex gEventsLock;
std::vector<Event> gEvents;

// The client's callback, a plain function, which is why the events are global. A null data pointer
// becomes an empty text, and the topic is cut by its given length without relying on a terminating
// zero.
void record(int32_t event, void* metaData, uint32_t, void* data, uint32_t dataLen) {
    Event e{event, 0, "", std::string((const char*)data, data ? dataLen : 0), 0, false, std::this_thread::get_id()};
    if (event == MQTT_CLIENT_RECV_CB_EVENT) {
        const MQTTClient_RecvMetaDataCB_t* m = (const MQTTClient_RecvMetaDataCB_t*)metaData;
        e.topic.assign(m->topic, (size_t)m->topLen);
        e.qos = m->qos;
        e.retain = m->retain;
    } else if (event == MQTT_CLIENT_OPERATION_CB_EVENT) {
        e.messageType = ((const MQTTClient_OperationMetaDataCB_t*)metaData)->messageType;
    }
    std::lock_guard<std::mutex> lock(gEventsLock);
    gEvents.push_back(e);
}

// Returns a copy, so callers can walk the list without holding the lock while more events arrive.
std::vector<Event> events() {
    std::lock_guard<std::mutex> lock(gEventsLock);
    return gEvents;
}

// Waits for at least this many events in total since create(), the CONNACK included. False means
// the time ran out.
bool wait_events(size_t count) {
    return e2e::poll_until([&] { return events().size() >= count; }, WAIT_S);
}

// Gives the first event with this topic.
std::optional<Event> find_event(const std::string& topicText) {
    for (const Event& e : events()) {
        if (e.topic == topicText) return e;
    }
    return std::nullopt;
}

// The CONNACK arrives as a 16-bit number in the host's byte order, with the flags in the high byte
// and the return code in the low one. Wire bytes 01 00 read as 0x0100, and 00 05 as 5. The event
// must hold at least two bytes.
uint16_t connack_value(const Event& e) {
    uint16_t v = 0;
    memcpy(&v, e.data.data(), sizeof(v));
    return v;
}

// Not const, because the client's attributes take a pointer to writable characters.
std::string CLIENT_ID = node_texts::CLIENT_ID;
MQTTClient_Will_t WILL = {"Client", "Client Stopped", MQTT_QOS2, false};

// One client with its receive loop on a thread of its own.
class Library : public ::testing::Test {
protected:
    // With the bypass on, the client reaches the local broker without a joined network processor.
    // Tests of the route itself turn it off.
    void SetUp() override { host::network_bypass(true); }
    // The client ends first, so its loop no longer runs while the settings shared by the process
    // go back to their defaults. This also cleans up after a test that stopped at a failed
    // assertion.
    void TearDown() override {
        end_client();
        host::network_bypass(false);
        host::nwp::settings() = host::nwp::Settings{};
        kernel::set_time_scale(1);
    }
    // The delete makes MQTTClient_run return, so it must come before the join, which would
    // otherwise wait for a loop that nothing ends. A test that has deleted the client itself sets
    // client_ to NULL; the thread is still joined here. A second call does nothing.
    void end_client() {
        if (client_ != NULL) MQTTClient_delete(client_);
        client_ = NULL;
        if (run_.joinable()) run_.join();
    }
    // Starts a client and its loop but does not connect. An earlier client must have gone through
    // end_client() first, since assigning to a std::thread that is still joinable terminates the
    // program. The events of the earlier client are dropped.
    void create(uint16_t port, const char* server = "127.0.0.1") {
        {
            std::lock_guard<std::mutex> lock(gEventsLock);
            gEvents.clear();
        }
        runEnded_ = false;
        // The parameters are members because the attributes point to them, and they must not
        // vanish when this method returns.
        params_ = {MQTTCLIENT_NETCONN_URL, server, port, 0, 0, 0, NULL};
        attrib_ = {CLIENT_ID.data(), true, true, &params_};
        client_ = MQTTClient_create(record, &attrib_);
        ASSERT_NE(nullptr, client_);
        MQTTClient_set(client_, MQTT_CLIENT_WILL_PARAM, &WILL, sizeof(WILL));
        // The loop must run before a test connects: the connect waits for the CONNACK, which is
        // handled on this thread.
        run_ = std::thread([this] {
            // Written before the loop can call back. Tests read it only after they have seen an
            // event, so the lock around the events orders the two accesses.
            runThread_ = std::this_thread::get_id();
            MQTTClient_run(client_);
            runEnded_ = true;
        });
    }
    // True once MQTTClient_run has returned by itself. The thread still has to be joined by
    // end_client().
    bool run_ends() {
        return e2e::poll_until([&] { return runEnded_.load(); }, WAIT_S);
    }
    // Asks for all topics at one QoS, in a single call.
    int16_t subscribe(std::vector<const char*> topics, uint8_t qos = MQTT_QOS2) {
        std::vector<MQTTClient_SubscribeParams_t> p;
        for (const char* t : topics) p.push_back({(char*)t, NULL, qos});
        return MQTTClient_subscribe(client_, p.data(), (uint8_t)p.size());
    }
    // The lengths are passed as 16 bits, so neither text may exceed 65535 bytes.
    int16_t publish(const std::string& topicText, const std::string& msg, uint32_t flags) {
        return MQTTClient_publish(client_, (char*)topicText.data(), (uint16_t)topicText.size(), (char*)msg.data(),
                                  (uint16_t)msg.size(), flags);
    }

    MQTTClient_NetAppConnParams_t params_;
    MQTTClient_Attrib_t attrib_;
    MQTTClient_Handle client_ = NULL;
    std::thread run_;
    std::thread::id runThread_;
    std::atomic<bool> runEnded_{false};
};

std::string text(const std::vector<uint8_t>& bytes, size_t at, size_t n) {
    return std::string((const char*)bytes.data() + at, n);
}

TEST_F(Library, ConnectSpeaksMqtt31WithTheWill) {
    // The fake broker accepts, but with a flag bit set, so that the flags and the return code can
    // be told apart in the value checked at the end.
    FakeBroker raw({.connack = {0x20, 0x02, 0x01, 0x00}});
    create(raw.port());
    ASSERT_EQ(0, MQTTClient_connect(client_));
    std::vector<uint8_t> p = raw.packets().at(0).bytes;
    // Fixed header, then the variable header of 3.1: "MQIsdp", level 3.
    ASSERT_GE(p.size(), 14u);
    EXPECT_EQ(0x10, p[0]);
    // The length fits in one byte because the packet is short; it counts what follows the two
    // bytes of the fixed header.
    EXPECT_EQ(p.size() - 2, p[1]);
    EXPECT_EQ(0, p[2]);
    EXPECT_EQ(6, p[3]);
    EXPECT_EQ("MQIsdp", text(p, 4, 6));
    EXPECT_EQ(3, p[10]);
    EXPECT_EQ(0x02 | 0x04 | (2 << 3), p[11]) << "clean session, will with QoS 2, no retain, no user or password";
    EXPECT_EQ(25, p[12] << 8 | p[13]) << "keep-alive";
    size_t at = 14;
    // The payload holds the client id, the will topic and the will message in this order, each
    // behind a two-byte length with the high byte first. Reaching exactly the end of the packet
    // shows that no user name or password follows.
    for (const char* field : {CLIENT_ID.c_str(), "Client", "Client Stopped"}) {
        ASSERT_LE(at + 2, p.size());
        size_t n = (size_t)(p[at] << 8 | p[at + 1]);
        EXPECT_EQ(field, text(p, at + 2, n));
        at += 2 + n;
    }
    EXPECT_EQ(p.size(), at);
    // The CONNACK reaches the callback on the receive-loop thread, flags high.
    std::vector<Event> e = events();
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ(MQTT_CLIENT_OPERATION_CB_EVENT, e[0].kind);
    EXPECT_EQ((uint32_t)MQTT_PACKET_CONNACK, e[0].messageType);
    EXPECT_EQ(0x0100, connack_value(e[0]));
    EXPECT_EQ(runThread_, e[0].thread);
}

// The TCP_NODELAY option of this process's socket connected to `port`; -1
// when there is none.
int nodelay_towards(uint16_t port) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::atoi(entry.path().filename().c_str());
        sockaddr_in peer{};
        socklen_t size = sizeof peer;
        if (getpeername(fd, (sockaddr*)&peer, &size) != 0 || peer.sin_family != AF_INET ||
            ntohs(peer.sin_port) != port)
            continue;
        int on = 0;
        // getpeername has overwritten the size, so it is set again for the option.
        size = sizeof on;
        return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0 ? on : -1;
    }
    return -1;
}

// A packet goes out as soon as it is queued, not after the broker has
// acknowledged the last one (Nagle's algorithm against delayed acks would
// hold a document back by tens of milliseconds).
TEST_F(Library, TheBrokerSocketSendsAtOnce) {
    FakeBroker raw({});
    create(raw.port());
    ASSERT_EQ(0, MQTTClient_connect(client_));
    EXPECT_EQ(nodelay_towards(raw.port()), 1);
}

TEST_F(Library, ARefusedConnectFailsWithoutADisconnectEvent) {
    struct Case {
        const char* name;
        std::vector<uint8_t> connack;
        uint16_t value;
    };
    const Case cases[] = {
        {"not authorised", {0x20, 0x02, 0x00, 0x05}, 5},
        {"bad client id", {0x20, 0x02, 0x00, 0x02}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeBroker raw({.connack = c.connack});
        create(raw.port());
        // The library reports failure as a negative number, so 0 is expected to be greater than
        // the result.
        EXPECT_GT(0, MQTTClient_connect(client_));
        EXPECT_TRUE(run_ends());
        std::vector<Event> e = events();
        ASSERT_EQ(1u, e.size()) << "the CONNACK only";
        EXPECT_EQ(c.value, connack_value(e[0]));
        // A publish after the refusal must fail by itself instead of waiting for an
        // acknowledgement.
        EXPECT_GT(0, publish("a", "b", MQTT_QOS2));
        // Needed in each round, because the next create() starts a new loop thread in the same
        // member.
        end_client();
    }
}

TEST_F(Library, ABrokerThatRefusesAnonymousClients) {
    e2e::Broker broker({.allowAnonymous = false});
    create(broker.port());
    EXPECT_GT(0, MQTTClient_connect(client_));
    EXPECT_TRUE(run_ends());
    std::vector<Event> e = events();
    ASSERT_EQ(1u, e.size());
    EXPECT_EQ(5, connack_value(e[0]));
}

TEST_F(Library, NoRouteNoConnection) {
    // No processor has joined a network, so without the bypass the connect has no route. No socket
    // means no CONNACK, hence no event at all.
    host::network_bypass(false);
    create(e2e::free_port());
    EXPECT_GT(0, MQTTClient_connect(client_));
    EXPECT_TRUE(run_ends());
    EXPECT_TRUE(events().empty());
}

TEST_F(Library, SubscribePublishAndReceive) {
    e2e::Broker broker;
    e2e::Peer peer(broker.port());
    // The peer subscribes before anything is published; otherwise the broker would have nobody to
    // pass the QoS 1 message to.
    ASSERT_TRUE(peer.subscribe("out/#", 2));
    create(broker.port());
    ASSERT_EQ(0, MQTTClient_connect(client_));
    EXPECT_EQ(0, subscribe({"in/a", "in/b", "in/c", "in/d"}));
    // One SUBSCRIBE carries one QoS here: mixed levels and empty lists are refused.
    MQTTClient_SubscribeParams_t mixed[2] = {{(char*)"x", NULL, MQTT_QOS2}, {(char*)"y", NULL, MQTT_QOS1}};
    EXPECT_EQ(-1, MQTTClient_subscribe(client_, mixed, 2));
    EXPECT_EQ(-1, MQTTClient_subscribe(client_, mixed, 0));

    // Blocking QoS 1 and 2 publishes; retain travels in bit 0x08.
    EXPECT_EQ(0, publish("out/2", "two", MQTT_QOS2 | MQTT_PUBLISH_RETAIN));
    EXPECT_EQ(0, publish("out/1", "one", MQTT_QOS1));
    std::optional<e2e::PeerMessage> two = peer.next("out/2", WAIT_S);
    ASSERT_TRUE(two);
    EXPECT_EQ("two", two->payload);
    EXPECT_EQ(2, two->qos);
    std::optional<e2e::PeerMessage> one = peer.next("out/1", WAIT_S);
    ASSERT_TRUE(one);
    EXPECT_EQ(1, one->qos);
    // Subscribes only after the publish, so the message can come only from the broker's store. The
    // retain flag marks such a copy.
    e2e::Peer late(broker.port());
    ASSERT_TRUE(late.subscribe("out/2", 2));
    std::optional<e2e::PeerMessage> kept = late.next("out/2", WAIT_S);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->retain);

    ASSERT_TRUE(peer.publish("in/c", "hello", 2, true));
    ASSERT_TRUE(peer.publish("in/d", "", 1));
    // The CONNACK and the two messages. Subscribing and publishing add no events of their own.
    ASSERT_TRUE(wait_events(3));
    // QoS 1 may overtake QoS 2: look them up by topic.
    std::optional<Event> c = find_event("in/c");
    std::optional<Event> d = find_event("in/d");
    ASSERT_TRUE(c && d);
    EXPECT_EQ("hello", c->data);
    EXPECT_EQ(2, c->qos);
    EXPECT_FALSE(c->retain) << "delivered live, not from the store";
    EXPECT_EQ(runThread_, c->thread);
    EXPECT_EQ("", d->data);
    EXPECT_EQ(1, d->qos);

    std::vector<MQTTClient_UnsubscribeParams_t> u = {{(char*)"in/a", NULL}, {(char*)"in/c", NULL}};
    EXPECT_EQ(0, MQTTClient_unsubscribe(client_, u.data(), (uint8_t)u.size()));
    // Sent ahead of "still" at the same QoS. Had the unsubscribe failed, this message would have
    // become the fourth event, so no wait for its absence is needed.
    ASSERT_TRUE(peer.publish("in/c", "gone", 1));
    ASSERT_TRUE(peer.publish("in/b", "still", 1));
    ASSERT_TRUE(wait_events(4));
    EXPECT_EQ("in/b", events()[3].topic);
}

TEST_F(Library, ALostBrokerGivesOneDisconnectEvent) {
    e2e::Broker broker;
    create(broker.port());
    ASSERT_EQ(0, MQTTClient_connect(client_));
    broker.stop();
    EXPECT_TRUE(run_ends());
    std::vector<Event> e = events();
    // The CONNACK and the disconnect.
    ASSERT_EQ(2u, e.size());
    EXPECT_EQ(MQTT_CLIENT_DISCONNECT_CB_EVENT, e[1].kind);
    EXPECT_EQ(runThread_, e[1].thread);
    EXPECT_GT(0, publish("a", "b", MQTT_QOS2)) << "fails at once without a connection";
    EXPECT_GT(0, publish("a", "b", MQTT_QOS0));
}

TEST_F(Library, DeleteEndsTheLoopCleanlyWithoutTheWill) {
    e2e::Broker broker;
    e2e::Peer peer(broker.port());
    ASSERT_TRUE(peer.subscribe("Client", 2));
    create(broker.port());
    ASSERT_EQ(0, MQTTClient_connect(client_));
    EXPECT_EQ(0, MQTTClient_delete(client_));
    EXPECT_TRUE(run_ends());
    // Kept to show that calls on a deleted handle return -1. client_ is cleared so that
    // end_client() does not delete it again but still joins the loop.
    MQTTClient_Handle stale = client_;
    client_ = NULL;
    EXPECT_EQ(1u, events().size()) << "no disconnect event for a requested end";
    // A clean DISCONNECT makes the broker discard the will, so nothing may arrive. Half a second
    // is spent here on every run, as absence can only be waited out.
    EXPECT_FALSE(peer.next("Client", 0.5));
    EXPECT_EQ(-1, MQTTClient_publish(stale, (char*)"a", 1, (char*)"b", 1, MQTT_QOS2));
    EXPECT_EQ(-1, MQTTClient_delete(stale));
}

TEST_F(Library, TheWillAppearsWhenTheLinkDrops) {
    e2e::Broker broker;
    e2e::Peer peer(broker.port());
    ASSERT_TRUE(peer.subscribe("Client", 2));
    // A joined processor routes the configured name to the broker.
    host::network_bypass(false);
    host::nwp::settings().brokerHost = "127.0.0.1";
    host::nwp::settings().brokerPort = broker.port();
    start_event_thread();
    host::nwp_reset();
    // Fifty times the real pace, so that joining the network takes little real time.
    kernel::set_time_scale(50);
    ASSERT_EQ(ROLE_STA, sl_Start(NULL, NULL, NULL));
    SlWlanSecParams_t sec = {SL_WLAN_SEC_TYPE_WPA_WPA2, (signed char*)SKARVEL_PASSPHRASE,
                             (uint8_t)strlen(SKARVEL_PASSPHRASE)};
    ASSERT_EQ(0, sl_WlanConnect((const signed char*)SKARVEL_SSID, (int16_t)strlen(SKARVEL_SSID), NULL, &sec, NULL));
    // The link and the address come separately, and the connect needs both.
    ASSERT_TRUE(e2e::eventually([] { return status_has(STATUS_LINK_UP | STATUS_ADDRESS_READY); }, 10000));
    // The name and port are what the client asks for; the settings above lead them to the local
    // broker on its own port.
    create(1883, "broker.example");
    ASSERT_EQ(0, MQTTClient_connect(client_));
    // The link vanishes without a DISCONNECT, and that is what makes the broker publish the will.
    host::network_lose_ap();
    EXPECT_TRUE(run_ends());
    std::optional<e2e::PeerMessage> will = peer.next("Client", WAIT_S);
    ASSERT_TRUE(will);
    EXPECT_EQ("Client Stopped", will->payload);
    EXPECT_EQ(2, will->qos);
    EXPECT_FALSE(will->retain);
    ASSERT_EQ(2u, events().size());
    EXPECT_EQ(MQTT_CLIENT_DISCONNECT_CB_EVENT, events()[1].kind);
    host::nwp_reset();
    kernel::set_time_scale(1);
}

// The shortest keep-alive libmosquitto takes: a broker silent for 7.5 s is gone.
const uint16_t SHORT_KEEPALIVE_S = 5;
const double GIVE_UP_S = 1.5 * SHORT_KEEPALIVE_S;

class KeepAlive : public Library {
protected:
    // The keep-alive is set between create and connect, because the CONNECT packet carries it to
    // the broker.
    void create_short(uint16_t port) {
        create(port);
        uint16_t seconds = SHORT_KEEPALIVE_S;
        ASSERT_EQ(0, MQTTClient_set(client_, MQTT_CLIENT_KEEPALIVE_TIME, &seconds, sizeof(seconds)));
    }
    // Real seconds on a clock that never goes back, not kernel time.
    double since(Clock::time_point start) const { return std::chrono::duration<double>(Clock::now() - start).count(); }
};

// However long the way to the CONNACK, the CONNACK decides; a broker that
// never sends it is given up once it has been silent for 1.5 periods.
TEST_F(KeepAlive, TheConnackDecidesHoweverLateItComes) {
    struct Case {
        double connackAfter;
        int16_t result;
    };
    // The first CONNACK comes after 6 s, later than one period but before the limit of 7.5 s, so
    // the connect succeeds. The -1 of the second case means it never comes.
    for (const Case& c : {Case{SHORT_KEEPALIVE_S + 1.0, 0}, Case{-1, -1}}) {
        SCOPED_TRACE(c.connackAfter);
        FakeBroker broker({.connackAfter = c.connackAfter});
        create_short(broker.port());
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(c.result, MQTTClient_connect(client_));
        if (c.result != 0) {
            // The 0.1 s is tolerance on the lower bound. The connect must not give up clearly
            // before the 7.5 s are over.
            EXPECT_GE(since(start), GIVE_UP_S - 0.1);
            EXPECT_TRUE(run_ends());
            EXPECT_TRUE(events().empty()) << "neither a CONNACK nor a lost connection to report";
        }
        end_client();
    }
}

// A publish waits for its acknowledgement however late within two periods
// (here longer than the 1.5 periods of silence after which the broker would
// count as gone), while the loop keeps the connection alive with PINGREQs
// the broker answers.
TEST_F(KeepAlive, ALateAcknowledgementOnALiveConnectionCompletesThePublish) {
    // 7.5 + 0.5 = 8 s: beyond the limit for silence, but below the two periods, 10 s, after which
    // the wait itself would end the connection.
    FakeBroker broker({.pubackAfter = GIVE_UP_S + 0.5});
    create_short(broker.port());
    ASSERT_EQ(0, MQTTClient_connect(client_));
    EXPECT_EQ(0, publish("a", "b", MQTT_QOS1));
    EXPECT_FALSE(broker.packets(FakeBroker::PINGREQ).empty()) << "no PINGREQ while the publish waited";
    // Exactly one, so the wait did not send the message again.
    EXPECT_EQ(1u, broker.packets(FakeBroker::PUBLISH).size());
    EXPECT_EQ(1u, events().size()) << "the CONNACK only, no lost connection";
}

// A broker that goes on answering pings but never acknowledges what a call
// waits for has lost it: two periods of kernel time after the request the
// connection is dropped, the call fails and the loss is reported once.
TEST_F(KeepAlive, AnAcknowledgementAwaitedForTwoPeriodsEndsTheConnection) {
    // 2 * 5 * 1000 = 10000 ms of kernel time, which is one real second at the scale set below.
    const uint64_t LOST_AFTER_MS = 2 * SHORT_KEEPALIVE_S * 1000;
    // Each script withholds the one reply that its call waits for. `request` is the packet type
    // that must reach the broker exactly once.
    struct Case {
        const char* call;
        FakeBroker::Script script;
        uint8_t request;
        std::function<int16_t()> make;
    };
    MQTTClient_UnsubscribeParams_t gone = {(char*)"in/a", NULL};
    const Case cases[] = {
        {"QoS 2 publish", {.pubrecAfter = -1}, FakeBroker::PUBLISH,
         [this] { return publish("a", "b", MQTT_QOS2); }},
        {"QoS 1 publish", {.pubackAfter = -1}, FakeBroker::PUBLISH,
         [this] { return publish("a", "b", MQTT_QOS1); }},
        {"subscribe", {.subackAfter = -1}, FakeBroker::SUBSCRIBE,
         [this] { return subscribe({"in/a", "in/b"}); }},
        {"unsubscribe", {.unsubackAfter = -1}, FakeBroker::UNSUBSCRIBE,
         [&] { return MQTTClient_unsubscribe(client_, &gone, 1); }},
    };
    // Two periods are a second of real time; the keep-alive alone would
    // keep this link for good.
    kernel::set_time_scale(10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        FakeBroker broker(c.script);
        create_short(broker.port());
        ASSERT_EQ(0, MQTTClient_connect(client_));
        const uint64_t start = kernel::now_ms();
        // Neither success, 0, nor the failure expected here, -1, so it can mark a call that has
        // not returned.
        const int WAITING = 1;
        std::atomic<int> result{WAITING};
        std::atomic<uint64_t> waitedMs{0};
        std::thread caller([&] {
            result = c.make();
            // Stored after the result, so the poll below may see the result first. The test reads
            // this value only after the join.
            waitedMs = kernel::now_ms() - start;
        });
        // The outcomes are only collected at first. An ASSERT that left the test before the join
        // would destroy a joinable thread and terminate the program.
        const bool returned = e2e::poll_until([&] { return result != WAITING; }, WAIT_S);
        const bool loopEnded = returned && run_ends();
        // Taken before the client is deleted, so that the list shows what the loss alone has
        // produced.
        const std::vector<Event> e = events();
        end_client();  // ends a wait still under way
        caller.join();
        ASSERT_TRUE(returned) << "the call still waited";
        EXPECT_EQ(-1, result.load());
        EXPECT_GE(waitedMs.load(), LOST_AFTER_MS);
        EXPECT_TRUE(loopEnded);
        EXPECT_EQ(1u, broker.packets(c.request).size());
        ASSERT_EQ(2u, e.size());
        EXPECT_EQ(MQTT_CLIENT_DISCONNECT_CB_EVENT, e[1].kind);
        EXPECT_TRUE(e2e::poll_until([&] { return broker.ended() == 1; }, WAIT_S));
        EXPECT_TRUE(broker.packets(FakeBroker::DISCONNECT).empty()) << "dropped as a lost link: the will stays due";
    }
}

// A broker that answers nothing more is given up 1.5 periods after it last
// spoke: the waiting publish fails and the loss is reported once.
TEST_F(KeepAlive, ABrokerThatFallsSilentIsGivenUp) {
    FakeBroker broker({.pingrespAfter = -1, .pubackAfter = -1});
    create_short(broker.port());
    ASSERT_EQ(0, MQTTClient_connect(client_));
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(-1, publish("a", "b", MQTT_QOS1));
    // The broker last spoke with its CONNACK, just before the start was taken, so the measured
    // time may be slightly under 7.5 s. That limit comes before the 10 s allowed for the
    // acknowledgement, so it is the silence that ends this publish.
    EXPECT_GE(since(start), GIVE_UP_S - 0.1);
    EXPECT_TRUE(run_ends());
    EXPECT_FALSE(broker.packets(FakeBroker::PINGREQ).empty()) << "the silence was asked about";
    std::vector<Event> e = events();
    ASSERT_EQ(2u, e.size());
    EXPECT_EQ(MQTT_CLIENT_DISCONNECT_CB_EVENT, e[1].kind);
}

// A wait that nothing on the connection would end is ended by a delete or
// a disconnect from another thread, with a failure.
TEST_F(KeepAlive, DeleteOrDisconnectEndsAWaitAtOnce) {
    for (bool del : {true, false}) {
        SCOPED_TRACE(del ? "delete" : "disconnect");
        FakeBroker broker({.pubackAfter = -1});
        create_short(broker.port());
        ASSERT_EQ(0, MQTTClient_connect(client_));
        const int WAITING = 1;
        std::atomic<int> published{WAITING};
        std::thread publisher([&] { published = publish("a", "b", MQTT_QOS1); });
        // Once the broker holds the PUBLISH, the publisher can only be waiting for an
        // acknowledgement that never comes.
        EXPECT_TRUE(broker.wait_packets(FakeBroker::PUBLISH, 1, WAIT_S));
        MQTTClient_Handle handle = client_;
        // After a delete the handle must not be deleted again by end_client(). After a disconnect
        // the client still exists and is deleted there.
        if (del) client_ = NULL;
        std::atomic<int> ended{WAITING};
        // Runs on its own thread, so a call that hangs cannot keep the test from checking the
        // publisher.
        std::thread ender([&] { ended = del ? MQTTClient_delete(handle) : MQTTClient_disconnect(handle); });
        // Five seconds are less than the 7.5 s and 10 s after which the connection would end by
        // itself, so only the delete or disconnect can have ended the wait in time.
        e2e::poll_until([&] { return published != WAITING; }, SHORT_KEEPALIVE_S);
        // An EXPECT and not an ASSERT, because both threads still have to be joined.
        EXPECT_EQ(-1, published.load()) << "the wait did not end";
        publisher.join();
        ender.join();
        EXPECT_EQ(0, ended.load());
        EXPECT_TRUE(run_ends());
        EXPECT_TRUE(broker.wait_packets(FakeBroker::DISCONNECT, 1, WAIT_S)) << "a DISCONNECT after the unanswered PUBLISH";
        end_client();
    }
}

}  // namespace
