// The broker connection and the publisher thread of one cycle, in process,
// against a real broker; the test stands in for the main loop.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/support/messaging.h"
#include "tests/support/e2e.h"
#include "board/CC3220SF_LAUNCHXL.h"
#include "drivers/GPIO.h"
#include "platform/host/devices.h"
#include "platform/host/network.h"
#include "messaging/announce.h"
#include "messaging/clock.h"
#include "messaging/mqtt_client.h"
#include "network_if/mqtt_if.h"
#include "node/node_app.h"
#include "scan/scan_data.h"
#include "tests/support/node_texts.h"

namespace {


using namespace node_texts;

// Ends the console text of a stopped cycle whether or not a client ever ran; both tests that
// compare the complete console expect it last.
const char STOP_COMPLETED[] = "\n\r Client Stop completed\r\n";

// Builds the console block expected for one announce: 0 when the broker took the message, -1 when
// there was no connection to publish on. publish_data is read at the moment of the call, so the
// expected text follows what the buffer holds then.
std::string announce_lines(int returnValue) {
    return std::string("\n\r CC3200 Publishes the following message \n\rTopic: ") + ANNOUNCE_TOPIC + "\n\rData: " +
           publish_data + "\n\rreturn val: " + std::to_string(returnValue) + "\n\r";
}

// Real seconds a step of the publisher may take; generous for sanitizer builds.
const double WAIT = 30;

// Keeps process-wide state from leaking between tests. SetUp() records the client context, the
// thread count and the heap level; start() and stop() run one cycle in between, and TearDown()
// stops a cycle the test left running before it restores the globals.
class Publisher : public ::testing::Test {
protected:
    void SetUp() override {
        GPIO_init();
        kernel::set_time_scale(20);
        host::network_bypass(true);
        // start() writes the test broker's address and port into this global context, so the whole
        // record is kept here and put back in TearDown().
        savedCtx_ = Mqtt_ClientCtx;
        // The copy takes sizeof(ClientId) bytes whatever the length of the text, so CLIENT_ID with
        // its terminator must be at least that long.
        memcpy(ClientId, node_texts::CLIENT_ID.c_str(), sizeof(ClientId));
        msg_test::use_subscription_topics();
        // Drops output left over from before the test; the comparisons of the complete console
        // text would otherwise start with foreign lines.
        host::uart_take_output();
        threads_ = kernel::threads_alive();
        // The queue itself, once created, stays for the life of the process.
        ASSERT_TRUE(MQTT_OpenQueue());
        MQTT_CloseQueue();
        // Measured after the queue has been created, so its lasting storage belongs to the
        // baseline and a higher level after stop() means that the cycle kept something.
        heap_ = kernel::heap_used();
    }
    void TearDown() override {
        // The cycle has to end before the context is restored below, because its threads may still
        // be using it. A test that called stop() itself has already cleared the flag.
        if (started_) stop();
        Mqtt_ClientCtx = savedCtx_;
        host::network_bypass(false);
        kernel::set_time_scale(1);
        gResetApplication.store(false);
    }
    // Cycle steps 5 to 7 of the main loop with `broker` as the server.
    void start(const e2e::Broker& broker, int32_t apState = 0) {
        Mqtt_ClientCtx.serverAddr = "127.0.0.1";
        Mqtt_ClientCtx.port = broker.port();
        gResetApplication.store(false);
        // 0 stands for a joined access point and lets the client connect; a negative value makes
        // the cycle come up without a client.
        gApConnectionState.store(apState);
        // Has to be set before Mqtt_start(): the wait below takes the fall to 0 as the sign that
        // start-up is over. Set afterwards, it could overwrite a 0 already stored and the wait
        // would run out.
        gInitState.store(MESSAGING_STARTING);
        Mqtt_start();
        ASSERT_TRUE(e2e::eventually([] { return gInitState.load() == 0; }, 20000));
        started_ = true;
    }
    void stop() {
        Mqtt_Stop();
        // Cleared before the assertion, so that a timeout there does not make TearDown() stop the
        // same cycle a second time.
        started_ = false;
        ASSERT_TRUE(e2e::eventually([&] { return kernel::threads_alive() == threads_; }, 5000));
    }
    // Acts as the main loop for a handed-over job.
    static void finish_job() {
        // The acquire load pairs with the store that raised the flag, which makes the contents of
        // globalQueueElem visible here before they are used.
        ASSERT_TRUE(e2e::eventually([] { return scan_flag.load(std::memory_order_acquire) != 0; }, 20000));
        // The copy is freed while the flag is still up. Once the flag is 0 the publisher may hand
        // over another job in globalQueueElem, and msgPtr would no longer be the one to free.
        kernel_free(globalQueueElem.msgPtr);
        scan_flag.store(0, std::memory_order_release);
    }

    // The console of the whole test, read like a terminal.
    e2e::Transcript console_{host::uart_take_output};
    int threads_ = 0;
    size_t heap_ = 0;
    bool started_ = false;

private:
    MQTTClient_NetAppConnParams_t savedCtx_;
};

TEST_F(Publisher, ACycleConnectsSubscribesAndStopsCleanly) {
    e2e::Broker broker;
    start(broker);
    EXPECT_EQ(SUBSCRIBED, console_.text());
    EXPECT_EQ(1u, gUiConnFlag.load());
    stop();
    // text() gives the console since the start of the test, so the subscription lines compared
    // above appear again in front of the stop sequence.
    EXPECT_EQ(std::string(SUBSCRIBED) + UNSUBSCRIBED + CLIENT_DISCONNECTED + STOP_COMPLETED, console_.text());
    EXPECT_EQ(0u, gUiConnFlag.load());
    EXPECT_EQ(heap_, kernel::heap_used()) << "stacks and copies all given back";
}

TEST_F(Publisher, AnnouncesAndScanDataArePublishedRetainedWithQos2) {
    e2e::Broker broker;
    e2e::Peer peer(broker.port());
    // Subscribed with QoS 2 because a broker delivers at the lower of the publish and the
    // subscription QoS; with less, the checks for 2 below could not hold.
    ASSERT_TRUE(peer.subscribe("skarvel/clients/#", 2));
    start(broker);
    host::gpio_press(CC3220SF_LAUNCHXL_GPIO_SW2);
    ASSERT_TRUE(console_.wait_for(announce_lines(0), WAIT));
    std::optional<e2e::PeerMessage> announce = peer.next(ANNOUNCE_TOPIC, WAIT);
    ASSERT_TRUE(announce);
    EXPECT_EQ(publish_data, announce->payload);
    EXPECT_EQ(2, announce->qos);
    // The publish re-armed the button.
    host::gpio_press(CC3220SF_LAUNCHXL_GPIO_SW2);
    ASSERT_TRUE(console_.wait_for(announce_lines(0), WAIT));

    // The queue element carries no pointer, so the document travels in the global payload buffer
    // and must be there before the element is sent. Its ten characters are the size the console
    // reports below.
    strcpy(payload, "{\"doc\": 1}");
    msgQueue e = {EVT_PUBLISH_SCAN_DATA, NULL, 0};
    ASSERT_EQ(0, MQTT_SendMsgToQueue(&e));
    ASSERT_TRUE(console_.wait_for(std::string("Received Payload in MQTT Thread\n\rSize of payload mqtt: 10\n\r"
                                              "return val: 0\n\r\n\r CC3200 Publishes the following payload \n\r"
                                              "Topic: ") +
                                  DATA_TOPIC + "\n\rData: {\"doc\": 1}\n\r", WAIT));
    std::optional<e2e::PeerMessage> data = peer.next(DATA_TOPIC, WAIT);
    ASSERT_TRUE(data);
    EXPECT_EQ("{\"doc\": 1}", data->payload);
    EXPECT_EQ(2, data->qos);

    // A subscriber that arrives after the publishes receives just what the broker kept. The retain
    // flag is also set only on such deliveries, so the first peer could not have checked it. The +
    // matches one level and so covers both the announce and the data topic.
    e2e::Peer late(broker.port());
    ASSERT_TRUE(late.subscribe("skarvel/clients/+/" + node_texts::MAC, 2));
    for (const std::string& t : {ANNOUNCE_TOPIC, DATA_TOPIC}) {
        std::optional<e2e::PeerMessage> kept = late.next(t, WAIT);
        ASSERT_TRUE(kept) << t;
        EXPECT_TRUE(kept->retain) << t;
    }
}

// Every received copy is released once, whatever the message was.
TEST_F(Publisher, AMixedRunOfMessagesGivesEveryCopyBack) {
    e2e::Broker broker;
    e2e::Peer peer(broker.port());
    start(broker);
    // Measured with the cycle running, unlike heap_, because the thread stacks and the client are
    // still allocated when the levels are compared at the end.
    size_t before = kernel::heap_used();
    const char* own = SUBSCRIPTION_TOPICS[1];
    const char* all = SUBSCRIPTION_TOPICS[0];
    ASSERT_TRUE(peer.publish(own, "{\"cmd\": \"scan\", \"nsamples\": 40,}", 1));
    finish_job();
    // This job is deliberately not finished yet. It keeps the hand-over slot occupied, so the scan
    // with id 2 in the run below meets a job in progress and is ignored.
    ASSERT_TRUE(peer.publish(own, "{\"cmd\": \"scan\", \"id\": 1,}", 1));
    ASSERT_TRUE(console_.wait_for("Scan job received!\n\r", WAIT));
    const struct {
        const char* topic;
        const char* payload;
    } run[] = {
        {own, "{\"cmd\": \"scan\", \"id\": 2,}"}, {own, "{\"cmd\": \"send_config\"}"},
        {own, "{\"cmd\": \"hello\"}"},           {own, ""},
        {"skarvel/management", "{\"m\": 1}"},    {"skarvel/placeholder", "p"},
        {all, "{\"cmd\": \"ping\"}"},            {all, "{\"set_time\": 1, \"time\": \"Monday July 03 09:05:07 UTC 2017\"}"},
        {all, "{\"set_time\": 1}"},
    };
    // One at a time into the publisher's queue: a loaded host may keep the
    // publisher from it long enough for a run to fill it.
    for (const auto& m : run) {
        // Counted before the publish, so that the wait is for this message. An empty queue alone
        // would prove nothing, as it is also empty before the message arrives; the new QOS line
        // shows the arrival and the depth of 0 shows that the publisher has taken it.
        const size_t received = console_.count("QOS: ");
        ASSERT_TRUE(peer.publish(m.topic, m.payload, 1));
        ASSERT_TRUE(e2e::poll_until(
            [&] { return console_.count("QOS: ") > received && kernel::queue_depth(WORK_QUEUE_NAME) == 0; }, WAIT))
            << m.payload;
    }
    ASSERT_TRUE(console_.wait_for("time not given! Exiting...\n\n\r", WAIT)) << console_.tail();
    ASSERT_TRUE(console_.wait_for("Day ", WAIT));
    // Releases the job with id 1, whose copy has been held through the whole run; the heap could
    // not return to its level without it.
    finish_job();
    EXPECT_EQ(1u, console_.count("Ignoring scan request, one is in progress..\n\r"));
    EXPECT_EQ(1u, console_.count("Config requested!"));
    EXPECT_EQ(2u, console_.count("Unknown request from backend."));
    // Three entries of the run go to the topic for all nodes: the ping and the two set_time
    // messages.
    EXPECT_EQ(3u, console_.count("\n\nCommand to all received!\n\n\r"));
    EXPECT_EQ(2u, console_.count("System Time updated to 2017-07-03T09-05-07\n\r")) << "also after the rejected one";
    // Polled, because the publisher may print a message's last line before it has freed the copy.
    ASSERT_TRUE(e2e::eventually([&] { return kernel::heap_used() == before; }, 2000))
        << kernel::heap_used() << " against " << before;
    // The run set this global clock, which would otherwise stay set for the tests that follow in
    // the process.
    memset(&dateTime, 0, sizeof(dateTime));
}

TEST_F(Publisher, ALostBrokerEndsTheCycleOnceAndPublishesFail) {
    e2e::Broker broker;
    start(broker);
    broker.stop();
    ASSERT_TRUE(console_.wait_for("BRIDGE DISCONNECTION\n\r", WAIT));
    ASSERT_TRUE(console_.wait_for(CLIENT_DISCONNECTED, WAIT));
    EXPECT_TRUE(gResetApplication.load());
    EXPECT_EQ(0u, gUiConnFlag.load());
    msgQueue e = {EVT_PUBLISH_ANNOUNCE, NULL, 0};
    // The queue still accepts work after the connection is lost, since the publisher thread runs
    // on until the cycle is stopped; the failure shows in the publish result of -1.
    ASSERT_EQ(0, MQTT_SendMsgToQueue(&e));
    ASSERT_TRUE(console_.wait_for(announce_lines(-1), WAIT));
    EXPECT_EQ(1u, console_.count("BRIDGE DISCONNECTION"));
}

TEST_F(Publisher, ARefusedClientServesWithoutAConnection) {
    // A broker that refuses anonymous clients answers this node's CONNECT with return code 5, not
    // authorized, which is the number in the console text below.
    e2e::Broker broker({.allowAnonymous = false});
    // start() succeeds even so: gInitState falls to 0 when start-up is over, not when a connection
    // exists.
    start(broker);
    EXPECT_EQ(0u, gUiConnFlag.load());
    ASSERT_TRUE(console_.wait_for("CONNACK:\n\rConnection Error: 5\n\rConnection to broker failed\n\r", WAIT));
    ASSERT_TRUE(console_.wait_for(CLIENT_DISCONNECTED, WAIT));
    host::gpio_press(CC3220SF_LAUNCHXL_GPIO_SW2);
    ASSERT_TRUE(console_.wait_for(announce_lines(-1), WAIT));
    EXPECT_FALSE(gResetApplication.load()) << "nothing ends the cycle by itself";
}

TEST_F(Publisher, WithoutTheAccessPointNoClientIsStarted) {
    e2e::Broker broker;
    start(broker, -1);
    EXPECT_EQ("", console_.text());
    host::gpio_press(CC3220SF_LAUNCHXL_GPIO_SW2);
    ASSERT_TRUE(console_.wait_for(announce_lines(-1), WAIT));
    // With no client there is no lost connection to end the cycle, but the second button still
    // requests the reset.
    host::gpio_press(CC3220SF_LAUNCHXL_GPIO_SW3);
    ASSERT_TRUE(e2e::eventually([] { return gResetApplication.load(); }, 2000));
    stop();
    // Without a client the stop prints neither the unsubscribe nor the disconnect lines, just its
    // own closing line.
    EXPECT_EQ(announce_lines(-1) + STOP_COMPLETED, console_.text());
}

}  // namespace
