// The broker event callback with arbitrary events, topics, payloads and
// metadata, then the work queue drained through the publisher's routing and
// the main loop's scan job, without threads. Checks that every queued copy is
// what the library delivered, that no received byte reaches the console as a
// terminal control and that every input gives back its heap.
//
// An input is lines (LF-separated), so seeds stay readable text:
//   first line   byte 0: elements already waiting ('0' to '8'; '9': queue
//                closed), byte 1: heap to spare in 600 bytes ('0': the whole
//                heap), other bytes counting modulo 10 and 16 from '0';
//                byte 2: the detector's level in millivolts. Missing bytes
//                count as '0', '0' and 150 mV.
//   mF<topic>TAB<payload>  a received message (any first byte not below);
//                F: bit 0 retain, bit 1 dup, bits 2-3 QoS, bit 4 no buffer
//                for an empty payload, bit 6 the payload repeated up to 9000
//                bytes (with bit 5: 40000)
//   cBB          CONNACK with that 16-bit value (high byte first)
//   p<text>, u<text>  PUBACK, UNSUBACK with that text
//   s<bytes>     SUBACK with one granted-QoS byte each
//   oBBBB<bytes> an acknowledgement of another type (BBBB, high byte first)
//   d            the connection lost
//   eBBBB        an event of an unknown kind
//   w            the publisher catches up with the queue
//   j            the main loop runs the handed-over scan job
// At the end both catch up until nothing is left.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "messaging/clock.h"

namespace {

const uint32_t TOPIC_OFFSET = sizeof(publishMsgHeader);

// What the callback was given for a message it queued.
struct Delivered {
    std::string topic;
    std::string payload;
    uint8_t retain, dup, qos;
};

std::vector<Delivered> gDelivered;
mqd_t gQueue;
size_t gHeapCapacity;

uint32_t word_of(const std::string& bytes) {
    std::string b = bytes.substr(0, 4);
    b.resize(4, '\0');
    return (uint32_t)(uint8_t)b[0] << 24 | (uint32_t)(uint8_t)b[1] << 16 | (uint32_t)(uint8_t)b[2] << 8 |
           (uint8_t)b[3];
}

std::string repeated(const std::string& text, size_t length) {
    std::string out;
    while (!text.empty() && out.size() < length) out += text;
    return out.substr(0, length);
}

void receive(uint8_t flags, const std::string& rest) {
    const size_t tab = rest.find('\t');
    const std::string name = rest.substr(0, tab);
    std::string payload = tab == std::string::npos ? "" : rest.substr(tab + 1);
    if (flags & 0x40) payload = repeated(payload, flags & 0x20 ? 40000 : 9000);
    const uint8_t qos = flags >> 2 & 3;
    std::unique_ptr<char[]> topicBytes = fuzz::exact(name);
    std::unique_ptr<char[]> payloadBytes = fuzz::exact(payload);
    MQTTClient_RecvMetaDataCB_t meta = {topicBytes.get(), (int32_t)name.size(), (flags & 2) != 0, qos,
                                        (flags & 1) != 0};
    // The library may hand an empty payload without a buffer.
    void* data = payload.empty() && (flags & 0x10) ? NULL : payloadBytes.get();
    const long depth = kernel::queue_depth(WORK_QUEUE_NAME);
    MqttClientCallback(MQTT_CLIENT_RECV_CB_EVENT, &meta, (uint32_t)flags * 977u, data, (uint32_t)payload.size());
    if (kernel::queue_depth(WORK_QUEUE_NAME) > depth) {
        gDelivered.push_back({name, payload, (uint8_t)(flags & 1), (uint8_t)(flags >> 1 & 1), qos});
    }
}

void operation(uint32_t type, const std::string& bytes) {
    MQTTClient_OperationMetaDataCB_t meta = {type};
    std::unique_ptr<char[]> data = fuzz::exact(bytes);
    MqttClientCallback(MQTT_CLIENT_OPERATION_CB_EVENT, &meta, sizeof(meta), data.get(), (uint32_t)bytes.size());
}

// Acknowledgement texts come terminated from the library.
std::string text_of(const std::string& rest) { return std::string(rest.c_str()) + '\0'; }

std::string connack_of(const std::string& rest) {
    const uint32_t word = word_of(rest) >> 16;
    const uint16_t value = (uint16_t)word;
    return std::string((const char*)&value, sizeof(value));
}

// The known types come with the data the library gives them, on their own lines.
uint32_t other_type(uint32_t type) {
    switch (type) {
    case MQTT_PACKET_CONNACK:
    case MQTT_PACKET_PUBACK:
    case MQTT_PACKET_SUBACK:
    case MQTT_PACKET_UNSUBACK:
        return type + 0x100;
    default:
        return type;
    }
}

// The copy holds the header, the topic and the payload, each terminated, and
// matches one message the callback queued.
void check_copy(const msgQueue& e) {
    const char* block = (const char*)e.msgPtr;
    publishMsgHeader h;
    memcpy(&h, block, sizeof(h));
    fuzz::check(h.topicLen == (uint32_t)e.topLen, "header and element agree on the topic length");
    fuzz::check(block[TOPIC_OFFSET + h.topicLen] == '\0', "topic terminated");
    fuzz::check(block[h.topicLen + 13 + h.payLen] == '\0', "payload terminated");
    const std::string name(block + TOPIC_OFFSET, h.topicLen);
    const std::string payload(block + h.topicLen + 13, h.payLen);
    for (auto it = gDelivered.begin(); it != gDelivered.end(); ++it) {
        if (it->topic == name && it->payload == payload && it->retain == h.retain && it->dup == h.dup &&
            it->qos == h.qos) {
            gDelivered.erase(it);
            return;
        }
    }
    fuzz::fail("the copy is a message the callback was given");
}

// The publisher's work: every queued element, in order. Without a broker
// client its publishes fail at once, as in a cycle without a connection.
void publisher_catches_up() {
    msgQueue e;
    while (fuzz::take(&e)) {
        if (e.event == EVT_MSG_RECEIVED) check_copy(e);
        fuzz::check(Mqtt_HandleElement(&e), "the publisher serves on");
    }
}

void main_loop_catches_up() {
    if (scan_flag.load()) RunScanJob();
}

void finish() {
    do {
        publisher_catches_up();
        main_loop_catches_up();
    } while (kernel::queue_depth(WORK_QUEUE_NAME) > 0 && g_PBQueue.load() != NULL);
}

void run_line(const std::string& line) {
    if (line.empty()) return;
    const std::string rest = line.size() > 1 ? line.substr(2) : "";
    switch (line[0]) {
    case 'c':
        operation(MQTT_PACKET_CONNACK, connack_of(line.substr(1)));
        break;
    case 'p':
        operation(MQTT_PACKET_PUBACK, text_of(line.substr(1)));
        break;
    case 'u':
        operation(MQTT_PACKET_UNSUBACK, text_of(line.substr(1)));
        break;
    case 's':
        operation(MQTT_PACKET_SUBACK, line.substr(1));
        break;
    case 'o':
        operation(other_type(word_of(line.substr(1))), line.size() > 5 ? line.substr(5) : "");
        break;
    case 'd':
        MqttClientCallback(MQTT_CLIENT_DISCONNECT_CB_EVENT, NULL, 0, NULL, 0);
        fuzz::check(gResetApplication.exchange(false), "a lost connection ends the cycle");
        break;
    case 'e':
        MqttClientCallback((int32_t)(word_of(line.substr(1)) | 4), NULL, 0, NULL, 0);
        break;
    case 'w':
        publisher_catches_up();
        break;
    case 'j':
        main_loop_catches_up();
        break;
    default:
        receive(line.size() > 1 ? (uint8_t)line[1] : 0, rest);
        break;
    }
}

// Elements already waiting, or the queue closed as between two cycles.
void prepare_queue(uint8_t waiting) {
    if (waiting > WORK_QUEUE_DEPTH) {
        g_PBQueue.store(NULL);
        return;
    }
    for (uint8_t i = 0; i < waiting; i++) {
        msgQueue announce = {EVT_PUBLISH_ANNOUNCE, NULL, 0};
        MQTT_SendMsgToQueue(&announce);
    }
}

std::vector<std::string> lines_of(const uint8_t* bytes, size_t size) {
    std::vector<std::string> lines(1);
    for (size_t i = 0; i < size; i++) {
        if (bytes[i] == '\n') {
            lines.emplace_back();
        } else {
            lines.back() += (char)bytes[i];
        }
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::start_messaging();
    fuzz::open_front_end();
    gQueue = g_PBQueue.load();
    gHeapCapacity = kernel::heap_capacity();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::vector<std::string> lines = lines_of(bytes, size);
    const std::string defaults = "00\x96";
    const std::string setup = lines[0] + defaults.substr(std::min<size_t>(lines[0].size(), defaults.size()));
    fuzz::detector_uv() = (uint8_t)setup[2] * 1000u + 500u;
    memset(&dateTime, 0, sizeof(dateTime));
    {
        fuzz::HeapLevel level;
        const size_t spare = (uint8_t)(setup[1] - '0') % 16 * 600u;
        if (spare != 0) kernel::heap_set_capacity(kernel::heap_used() + spare);
        prepare_queue((uint8_t)(setup[0] - '0') % 10);
        for (size_t i = 1; i < lines.size(); i++) {
            run_line(lines[i]);
            // The library's own acknowledgement texts are printed as they come.
            const bool libraryText = lines[i][0] == 'p' || lines[i][0] == 'u';
            if (libraryText) {
                fuzz::console();
            } else {
                fuzz::quoted_console();
            }
        }
        kernel::heap_set_capacity(gHeapCapacity);
        finish();
        g_PBQueue.store(gQueue);
        finish();
        gDelivered.clear();
    }
    fuzz::quoted_console();
    return 0;
}
