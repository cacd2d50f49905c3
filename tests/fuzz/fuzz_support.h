// Shared by the fuzz targets: the console captured and open, the work queue,
// and the rule that every input gives back the heap it took.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "host/devices.h"
#include "rf/rf_frontend.h"
#include "host/kernel_api.h"
#include "host/kernel_host.h"
#include "drivers/ADC.h"
#include "drivers/GPIO.h"
#include "drivers/SPI.h"
#include "fuzz_support_tool.h"
#include "messaging/broker_events.h"
#include "messaging/mqtt_client.h"
#include "mqttclient.h"
#include "node/node_app.h"
#include "node/work_queue.h"
#include "rf/pll.h"
#include "uart_term/uart_term.h"

namespace fuzz {

[[noreturn]] inline void fail(const char* what) {
    fprintf(stderr, "fuzz check failed: %s\n", what);
    abort();
}

inline void check(bool ok, const char* what) {
    if (!ok) fail(what);
}

// Once per process: console captured and open, as the node opens it.
inline void open_console() {
    host::uart_capture(true);
    InitTerm();
    host::uart_take_output();
}

// The detector's level in microvolts; flat, so that sweeps stay cheap.
inline uint32_t& detector_uv() {
    static uint32_t level = 0;
    return level;
}

// The drivers, the synthesizer link and the detector, as the start-up opens them.
inline void open_front_end() {
    ADC_init();
    GPIO_init();
    SPI_init();
    host::rf::install();
    host::adc_attach(60, {[](void*, uint32_t* uv, uint32_t n) { std::fill_n(uv, n, detector_uv()); }, nullptr, nullptr});
    PLL_SPI = myInitSPI();
    check(PLL_SPI != NULL, "synthesizer link opens");
}

// The console open, the work queue open and the topic table set, as the
// start-up and a cycle leave them. 0, for LLVMFuzzerInitialize.
inline int start_messaging() {
    open_console();
    check(MQTT_OpenQueue(), "work queue opens");
    Mqtt_TakeSettings();
    for (int i = 0; i < TOPIC_COUNT; i++) topic[i] = SUBSCRIPTION_TOPICS[i];
    return 0;
}

// The library's buffers hold exactly their bytes, no terminator after them.
inline std::unique_ptr<char[]> exact(const std::string& bytes) {
    std::unique_ptr<char[]> out(new char[bytes.size()]);
    memcpy(out.get(), bytes.data(), bytes.size());
    return out;
}

// Takes the oldest queued element without waiting; false when there is none.
inline bool take(msgQueue* e) {
    mqd_t queue = g_PBQueue.load();
    struct timespec now = {0, 0};
    kernel_clock_gettime(CLOCK_REALTIME, &now);
    return queue != NULL && mq_timedreceive(queue, (char*)e, sizeof(*e), NULL, &now) == (ssize_t)sizeof(*e);
}

// A message delivered by the library on `name`, as the publisher takes it
// from the queue: msgPtr is NULL when the callback could not queue it.
inline msgQueue deliver(const std::string& name, const std::string& payload) {
    std::unique_ptr<char[]> topicBytes = exact(name);
    std::unique_ptr<char[]> payloadBytes = exact(payload);
    MQTTClient_RecvMetaDataCB_t meta = {topicBytes.get(), (int32_t)name.size(), false, MQTT_QOS2, false};
    MqttClientCallback(MQTT_CLIENT_RECV_CB_EVENT, &meta, sizeof(meta), payloadBytes.get(),
                       (uint32_t)payload.size());
    msgQueue e = {0, NULL, 0};
    return take(&e) ? e : msgQueue{0, NULL, 0};
}

// Aborts when an input kept heap blocks: a leak in the firmware's ownership.
class HeapLevel {
public:
    HeapLevel() : before_(kernel::heap_used()) {}
    ~HeapLevel() {
        if (kernel::heap_used() != before_) {
            fprintf(stderr, "heap level %zu after the input, %zu before\n", kernel::heap_used(), before_);
            fail("every copy released");
        }
    }
    HeapLevel(const HeapLevel&) = delete;
    HeapLevel& operator=(const HeapLevel&) = delete;

private:
    size_t before_;
};

// The console text since the last call; the capture would otherwise grow for
// ever. SKARVEL_FUZZ_ECHO=1 shows it on standard error, to follow an input.
inline std::string console() {
    static const bool echo = getenv("SKARVEL_FUZZ_ECHO") != NULL;
    std::string text = host::uart_take_output();
    if (echo) fwrite(text.data(), 1, text.size(), stderr);
    return text;
}

// The console text since the last call, all of it from a received message's
// path, where no byte may drive the operator's terminal.
inline std::string quoted_console() {
    const std::string text = console();
    check(fuzz_tool::inert(text), "a received message's bytes reach the console inert");
    return text;
}

// One input as the payload of a message on `name`: the callback copies it,
// `use` gets the copy and its payload offset, then the copy is released as
// its owner would and the heap must be back at its level.
template <typename Use>
void with_copy(const char* name, const uint8_t* bytes, size_t size, Use use) {
    {
        HeapLevel level;
        msgQueue e = deliver(name, std::string((const char*)bytes, size));
        if (e.msgPtr != NULL) {
            quoted_console();
            use(&e, (uint32_t)e.topLen + 13);
            kernel_free(e.msgPtr);
        }
    }
    quoted_console();
}

}  // namespace fuzz
