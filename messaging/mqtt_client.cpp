// The broker connection of one application cycle and the publisher thread,
// the work queue's only reader.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "board/CC3220SF_LAUNCHXL.h"
#include "drivers/GPIO.h"
#include "messaging/announce.h"
#include "messaging/broker_events.h"
#include "messaging/commands.h"
#include "messaging/mqtt_client.h"
#include "network_if/mqtt_if.h"
#include "node/coordination.h"
#include "node/node_app.h"
#include "node/threads.h"
#include "node/work_queue.h"
#include "scan/scan_data.h"
#include "board_settings.h"
#include "simplelink.h"
#include "uart_term/uart_term.h"
#include "kernel.h"

namespace {

// The node's own topics: a fixed start and the settings' MAC text.
#define NODE_TOPIC_SIZE 40
char ownCommandTopic[NODE_TOPIC_SIZE];
char announceTopic[NODE_TOPIC_SIZE];
char dataTopic[NODE_TOPIC_SIZE];
// The announce prefix is the longest of the three, 25 characters against 24 and 21, so checking it
// covers the others. It leaves 15 of the 40 bytes for the MAC text.
static_assert(sizeof("skarvel/clients/announce/") - 1 + BOARD_MAC_TEXT_SIZE <= NODE_TOPIC_SIZE,
              "the longest topic and its MAC text fit");

}  // namespace

// The second entry points at a buffer, so its text is empty until Mqtt_TakeSettings fills it.
const char* const SUBSCRIPTION_TOPICS[TOPIC_COUNT] = {
    "skarvel/clients/command_to_all/",
    ownCommandTopic,
    "skarvel/management",
    "skarvel/placeholder",
};

// Position matters: Mqtt_RouteMessage takes topic[1] for the node's own commands and topic[0] for
// the broadcast ones, and qos is matched to this array by index.
const char* topic[TOPIC_COUNT];
uint8_t qos[TOPIC_COUNT] = {MQTT_QOS2, MQTT_QOS2, MQTT_QOS2, MQTT_QOS2};
const char* publish_topic = announceTopic;
const char* publish_payload = dataTopic;

// The empty server address and port are filled in by Mqtt_TakeSettings, which therefore has to run
// before MqttClient_start hands this record to the client.
MQTTClient_NetAppConnParams_t Mqtt_ClientCtx = {
    MQTTCLIENT_NETCONN_URL, NULL, 0, 0, 0, 0, NULL,
};
MQTTClient_Attrib_t MqttClientExmple_params = {ClientId, true, true, &Mqtt_ClientCtx};
MQTTClient_Will_t will_param = {"Client", "Client Stopped", MQTT_QOS2, false};

namespace {

// QoS 2 with retain.
const uint32_t PUBLISH_FLAGS = MQTT_QOS2 | MQTT_PUBLISH_RETAIN;

// Written by the publisher and the main thread, read by the publisher.
std::atomic<MQTTClient_Handle> gMqttClient{NULL};
pthread_t mqttThread;
pthread_t g_rx_task_hndl;
// Set while the receive-loop thread lives: its disconnection element must
// be queued before the stop's terminate element.
std::atomic<bool> gRxThreadAlive{false};

void post_unclog(int32_t event) {
    msgQueue element = {event, NULL, 0};
    MQTT_SendMsgToQueueUnclog(&element, QUEUE_FULL_THROW_FIRST);
}

// Both texts must be terminated and shorter than 65536 bytes, because their lengths are narrowed
// to 16 bits.
int32_t publish(const char* name, const char* document) {
    return MQTTClient_publish(gMqttClient.load(), (char*)name, (uint16_t)strlen(name), (char*)document,
                              (uint16_t)strlen(document), PUBLISH_FLAGS);
}

// A press made while the button's interrupt was disabled stays pending on
// the board; it must not act once the button listens again.
void arm_button(uint_least8_t index) {
    GPIO_clearInt(index);
    GPIO_enableInt(index);
}

// Serves the announce timer and button SW2 alike. The button's handler disables its own interrupt
// before posting, so it is armed again here, whatever the publish returned. If the handler's post
// found the queue full, the next timer announcement brings the button back.
void publish_announce(void) {
    int32_t lRetVal = publish(publish_topic, publish_data);
    Report("\n\r CC3200 Publishes the following message \n\r");
    Report("Topic: %s\n\r", publish_topic);
    Report("Data: %s\n\r", publish_data);
    Report("return val: %d\n\r", (int)lRetVal);
    arm_button(CC3220SF_LAUNCHXL_GPIO_SW2);
}

void publish_scan_data(void) {
    Report("Received Payload in MQTT Thread\n\r");
    Report("Size of payload mqtt: %d\n\r", (int)strlen(payload));
    int32_t lRetVal = publish(publish_payload, payload);
    Report("return val: %d\n\r", (int)lRetVal);
    Report("\n\r CC3200 Publishes the following payload \n\r");
    Report("Topic: %s\n\r", publish_payload);
    Report("Data: %s\n\r", payload);
    // Called after the last read of payload, and also when the publish failed, so that a stop
    // waiting for the document is not held up by an error.
    MQTT_ScanDataDone();
}

}  // namespace

void Mqtt_TakeSettings(void) {
    const Board_Settings* settings = Board_getSettings();
    snprintf(ownCommandTopic, sizeof(ownCommandTopic), "skarvel/clients/command/%s", settings->macText);
    snprintf(announceTopic, sizeof(announceTopic), "skarvel/clients/announce/%s", settings->macText);
    snprintf(dataTopic, sizeof(dataTopic), "skarvel/clients/data/%s", settings->macText);
    // The pointer is kept, not the text, so the settings record must outlive the client.
    Mqtt_ClientCtx.serverAddr = settings->brokerHost;
    Mqtt_ClientCtx.port = settings->brokerPort;
    BuildAnnounceDocument(settings);
    BuildScanDataMembers(settings);
}

// The copy's topic is compared over its own length only.
void Mqtt_RouteMessage(msgQueue* queueElem) {
    if (queueElem->msgPtr == NULL) return;
    const char* name = (const char*)queueElem->msgPtr + sizeof(publishMsgHeader);
    size_t length = (size_t)queueElem->topLen;
    uint32_t topicOffset = sizeof(publishMsgHeader);
    // The same sum as in on_message: for the 31-character broadcast topic, 31 + 12 + 1 = 44.
    uint32_t payloadOffset = (uint32_t)queueElem->topLen + sizeof(publishMsgHeader) + 1;
    if (strncmp(name, topic[1], length) == 0) {
        GPIO_toggle(CC3220SF_LAUNCHXL_GPIO_LED_D7);
        // ParseCommand takes over the block: it frees it or passes it on with a scan job.
        // Returning here keeps the free at the end from releasing it a second time.
        ParseCommand(queueElem, topicOffset, payloadOffset);
        return;
    }
    if (strncmp(name, topic[0], length) == 0) {
        GPIO_toggle(CC3220SF_LAUNCHXL_GPIO_LED_D6);
        // CommandToAll only reads the block, so control falls through to the free, as it does for
        // topics that nobody handles.
        CommandToAll(queueElem, topicOffset, payloadOffset);
    }
    free(queueElem->msgPtr);
}

namespace {

void subscribe_all(void) {
    MQTTClient_SubscribeParams_t subscriptions[TOPIC_COUNT];
    for (int i = 0; i < TOPIC_COUNT; i++) {
        subscriptions[i].topic = (char*)topic[i];
        subscriptions[i].userInfo = NULL;
        subscriptions[i].qos = qos[i];
    }
    // A negative result undoes the connection too: the client is disconnected and the flag that
    // connect_and_subscribe has just set is cleared.
    if (MQTTClient_subscribe(gMqttClient.load(), subscriptions, TOPIC_COUNT) < 0) {
        Report("\n\r Subscription Error \n\r");
        MQTTClient_disconnect(gMqttClient.load());
        gUiConnFlag.store(0);
        return;
    }
    for (int i = 0; i < TOPIC_COUNT; i++) Report("Client subscribed on %s\n\r,", topic[i]);
}

// A negative result clears gUiConnFlag, any other sets it, and only 0 goes on to subscribe. A
// result of 2, for example, leaves the flag at 1 without subscriptions.
void connect_and_subscribe(void) {
    int32_t lRetVal = MQTTClient_connect(gMqttClient.load());
    if (lRetVal < 0) {
        Report("Connection to broker failed\n\r");
        gUiConnFlag.store(0);
    } else {
        gUiConnFlag.store(1);
    }
    if (gUiConnFlag.load() == 1 && lRetVal == 0) subscribe_all();
}

}  // namespace

// The queue comes first, because the publisher reads from it and the button handlers post to it;
// the buttons are armed last. Every way out clears MESSAGING_STARTING, so a thread watching that
// bit is not left waiting after a failure.
void Mqtt_start(void) {
    if (!MQTT_OpenQueue()) {
        Report("MQTT Message Queue create fail\n\r");
        gInitState.fetch_and(~MESSAGING_STARTING);
        return;
    }
    // Without strict priorities the publisher may not have run yet when the
    // main thread looks at gInitState: mark its client start here.
    bool clientStart = gApConnectionState.load() >= 0;
    if (clientStart) gInitState.fetch_or(CLIENT_STARTING);
    if (CreateDetachedThread(NODE_THREADS[PUBLISHER_THREAD], MqttClient, NULL, &mqttThread) != 0) {
        // The publisher that would have cleared this bit does not exist, so it is taken back here.
        if (clientStart) gInitState.fetch_and(~CLIENT_STARTING);
        gInitState.fetch_and(~MESSAGING_STARTING);
        Report("MQTT thread create fail\n\r");
        return;
    }
    GPIO_setCallback(CC3220SF_LAUNCHXL_GPIO_SW2, pushButtonInterruptHandler2);
    arm_button(CC3220SF_LAUNCHXL_GPIO_SW2);
    GPIO_setCallback(CC3220SF_LAUNCHXL_GPIO_SW3, pushButtonInterruptHandler3);
    arm_button(CC3220SF_LAUNCHXL_GPIO_SW3);
    gInitState.fetch_and(~MESSAGING_STARTING);
}

// Ends the cycle in a fixed order: client first, then publisher, then queue and network processor.
// The client's end queues a disconnection element, which the publisher must still read before the
// terminate element stops it.
void Mqtt_Stop(void) {
    // A document queued just before the stop goes out first, as the board's
    // pre-emption of the main thread would have it; bounded, as a publisher
    // that is gone never clears the flag.
    MQTT_AwaitScanDataSent(SCAN_DATA_STOP_WAIT_MS);
    if (gApConnectionState.load() >= 0) Mqtt_ClientStop();
    post_unclog(EVT_THREAD_TERMINATE);
    // The publisher is detached and cannot be joined; this pause gives it time to reach the
    // terminate element before the queue closes.
    sleep(2);
    MQTT_CloseQueue();
    sl_Stop(200);
    Report("\n\r Client Stop completed\r\n");
    GPIO_disableInt(CC3220SF_LAUNCHXL_GPIO_SW2);
    GPIO_disableInt(CC3220SF_LAUNCHXL_GPIO_SW3);
}

// Runs on the publisher thread for one queue element. It returns false for the terminate element
// alone, which ends the loop in MqttClient.
bool Mqtt_HandleElement(msgQueue* queueElem) {
    MQTT_ReleaseEvicted();
    switch (queueElem->event) {
    case EVT_PUBLISH_ANNOUNCE:
        publish_announce();
        break;
    case EVT_PUBLISH_SCAN_DATA:
        publish_scan_data();
        break;
    case EVT_MSG_RECEIVED:
        Mqtt_RouteMessage(queueElem);
        break;
    case EVT_CLIENT_DISCONNECTED:
        Report("\n\rOn-board Client Disconnected\n\r\r\n");
        // Losing the client does not end the publisher; it keeps serving the queue until it is
        // told to terminate.
        gUiConnFlag.store(0);
        break;
    case EVT_RESET_REQUEST:
        // The SW3 handler runs in interrupt context and merely posts, so the reset is requested
        // here, on a thread. The flag goes first, so the woken main thread sees it.
        gResetApplication.store(true);
        WakeMainThread();
        break;
    case EVT_THREAD_TERMINATE:
        gUiConnFlag.store(0);
        return false;
    default:
        sleep(1);
        break;
    }
    return true;
}

void* MqttClient(void* pvParameters) {
    (void)pvParameters;
    // With a negative connection state no client is started, but the loop below still runs and
    // serves the queue. A failed client start ends the thread at once.
    if (gApConnectionState.load() >= 0 && MqttClient_start() == -1) {
        Report("MQTT Client lib initialization failed\n\r");
        return NULL;
    }
    msgQueue queueElem;
    for (;;) {
        // The queue is closed only after this thread was asked to end.
        if (mq_receive(g_PBQueue.load(), (char*)&queueElem, sizeof(msgQueue), NULL) != (ssize_t)sizeof(msgQueue)) {
            gUiConnFlag.store(0);
            return NULL;
        }
        if (!Mqtt_HandleElement(&queueElem)) return NULL;
    }
}

// Creates the client, starts its receive loop, then connects and subscribes. It returns -1 if the
// client or its thread cannot be created; a failed connection still returns 0 and shows only in
// gUiConnFlag. CLIENT_STARTING is cleared on each way out.
int32_t MqttClient_start(void) {
    MqttClientExmple_params.clientId = ClientId;
    MqttClientExmple_params.connParams = &Mqtt_ClientCtx;
    MqttClientExmple_params.mqttMode31 = true;
    MqttClientExmple_params.blockingSend = true;
    gInitState.fetch_or(CLIENT_STARTING);
    MQTTClient_Handle client = MQTTClient_create(MqttClientCallback, &MqttClientExmple_params);
    gMqttClient.store(client);
    if (client == NULL) {
        gInitState.fetch_and(~CLIENT_STARTING);
        return -1;
    }
    // Set before the thread exists, because the thread clears it when it ends. Set afterwards, it
    // could overwrite that and make Mqtt_ClientStop wait its full 1000 ticks for nothing.
    gRxThreadAlive.store(true);
    if (CreateDetachedThread(NODE_THREADS[RECEIVE_LOOP_THREAD], MqttClientThread, client, &g_rx_task_hndl) != 0) {
        gRxThreadAlive.store(false);
        Report("Client Thread Create Failed failed\n\r");
        gInitState.fetch_and(~CLIENT_STARTING);
        return -1;
    }
    // MQTT carries the will in the connect request, so it must be set before connecting.
    MQTTClient_set(client, MQTT_CLIENT_WILL_PARAM, &will_param, sizeof(will_param));
    if (gApConnectionState.load() >= 0) connect_and_subscribe();
    gInitState.fetch_and(~CLIENT_STARTING);
    return 0;
}

void* MqttClientThread(void* pvParameters) {
    MQTTClient_run((MQTTClient_Handle)pvParameters);
    // Posting comes before the flag is cleared. The release pairs with the acquire in
    // Mqtt_ClientStop, so once the stop sees false, this element has already been sent and the
    // terminate element follows it.
    post_unclog(EVT_CLIENT_DISCONNECTED);
    gRxThreadAlive.store(false, std::memory_order_release);
    return NULL;
}

void Mqtt_ClientStop(void) {
    MQTTClient_UnsubscribeParams_t subscriptions[TOPIC_COUNT];
    for (int i = 0; i < TOPIC_COUNT; i++) {
        subscriptions[i].topic = (char*)topic[i];
        subscriptions[i].userInfo = NULL;
    }
    // Unsubscribing needs the client, so it comes before the delete.
    MQTTClient_unsubscribe(gMqttClient.load(), subscriptions, TOPIC_COUNT);
    for (int i = 0; i < TOPIC_COUNT; i++) Report("Unsubscribed from the topic %s\r\n", topic[i]);
    gUiConnFlag.store(0);
    // The exchange empties the shared handle before the delete begins, so a later load gets NULL
    // and not the handle of a deleted client.
    MQTTClient_delete(gMqttClient.exchange(NULL));
    // Without strict priorities the receive-loop thread may still be on its
    // way to post; give it the moment it would have had on the board.
    for (int tick = 0; tick < 1000 && gRxThreadAlive.load(std::memory_order_acquire); tick++) usleep(1000);
}
