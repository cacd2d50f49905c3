// Where the panel listens in: console bytes as they leave UART 0, documents
// as the MQTT library publishes them, and the state of the network. A tap
// left empty (the default) costs its caller one atomic load.
#pragma once

#include <atomic>
#include <cstddef>

namespace host {

using ConsoleTap = void (*)(const char* bytes, size_t size);
using PublishTap = void (*)(const char* topic, size_t topicSize, const char* payload, size_t payloadSize);

// Set once, before the firmware runs.
extern std::atomic<ConsoleTap> console_tap;
extern std::atomic<PublishTap> publish_tap;

// The processor is up in the station role, joined and addressed.
bool network_joined();
// A broker client has its connection accepted and not ended.
bool mqtt_connected();

}  // namespace host
