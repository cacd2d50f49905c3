// A scan job accepted while the document of the job before it still waits in
// the work queue: the one document text may not be rebuilt under the
// publisher's feet.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>

#include "tests/support/soak_node.h"
#include "tests/support/node_texts.h"
#include "platform/host/devices.h"
#include "platform/host/kernel_host.h"
#include "node/work_queue.h"

namespace {

using namespace soak;
using node_texts::DATA_TOPIC;
using node_texts::OWN_TOPIC;

// The package pin of the power detector.
const int DETECTOR_PIN = 60;
// Three readings, told apart from the short scan's ten by "xcount".
const char* const TINY_SCAN = "{\"command\": \"scan\", \"nsamples\": 8, \"fmin\": 100000000, \"fmax\": 101000000}";
// An event code the publisher answers by sleeping a second.
const int32_t STALL_EVENT = 2;

// Holds the sweep at its first conversion until opened.
class DetectorGate {
public:
    DetectorGate() {
        host::adc_attach(DETECTOR_PIN, {[](void* self, uint32_t* uv, uint32_t n) {
                                            std::fill_n(uv, n, static_cast<DetectorGate*>(self)->level());
                                        },
                                        nullptr, this});
    }
    ~DetectorGate() { open(); }
    uint32_t level() {
        std::unique_lock<std::mutex> lock(m_);
        opened_.wait(lock, [this] { return open_; });
        return 500000u;
    }
    void open() {
        std::lock_guard<std::mutex> lock(m_);
        open_ = true;
        opened_.notify_all();
    }

private:
    std::mutex m_;
    std::condition_variable opened_;
    bool open_ = false;
};

void stall_publisher(int seconds) {
    for (int i = 0; i < seconds; i++) {
        msgQueue stall = {STALL_EVENT, NULL, 0};
        ASSERT_EQ(0, MQTT_SendMsgToQueue(&stall));
    }
}

size_t xcount_of(const std::string& document) {
    const std::string key = "\"xcount\": ";
    const size_t at = document.find(key);
    return at == std::string::npos ? 0 : std::stoul(document.substr(at + key.size()));
}

}  // namespace

TEST(SoakHandOver, JobAcceptedBeforeTheLastDocumentLeftLeavesThatDocumentWhole) {
    Rig rig;
    ASSERT_FALSE(HasFailure());
    Console& console = rig.console;
    e2e::Peer backEnd(rig.broker.port());
    ASSERT_TRUE(backEnd.subscribe(DATA_TOPIC));

    // The first job sweeps until the second one waits behind a busy publisher.
    DetectorGate gate;
    ASSERT_TRUE(backEnd.publish(OWN_TOPIC, SHORT_SCAN));
    ASSERT_TRUE(console.wait_for("About to scan..\n\n\r", WAIT_S)) << console.tail();
    // The stalls are kernel seconds: a slower clock keeps a loaded host
    // inside them.
    kernel::set_time_scale(2);
    stall_publisher(4);
    ASSERT_TRUE(backEnd.publish(OWN_TOPIC, TINY_SCAN));
    ASSERT_TRUE(e2e::poll_until([&] { return console.count("\n\rMsg Recvd. by client\n\r") == 2; }, WAIT_S)) << console.tail();
    // Between the second job and the first document, a second of stall.
    stall_publisher(1);
    gate.open();
    ASSERT_TRUE(console.wait_for("Published data to queue\n\r", WAIT_S)) << console.tail();
    ASSERT_EQ(1u, console.count("Scan job received!\n\r")) << "the publisher took the second job too early";
    kernel::set_time_scale(TIME_SCALE);

    auto first = backEnd.next(DATA_TOPIC, WAIT_S);
    auto second = backEnd.next(DATA_TOPIC, WAIT_S);
    ASSERT_TRUE(first && second) << console.tail();
    EXPECT_EQ(10u, xcount_of(first->payload)) << first->payload;
    EXPECT_EQ(2u, xcount_of(second->payload)) << second->payload;
    EXPECT_EQ(2u, console.count("About to scan..\n\n\r"));
    EXPECT_TRUE(left_clean()) << console.tail();
}
