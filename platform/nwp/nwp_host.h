// Host-side controls of the simulated network processor: its settings on the
// command line of sweepnode, and what tests do to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/command_line.h"
#include "simplelink.h"

namespace host::nwp {

struct AccessPoint {
    std::string name;
    std::string passphrase;  // empty: open network
};

struct Settings {
    bool noDefaultAp = false;  // --no-ap: the configured access point is off the air
    std::vector<AccessPoint> aps;  // --ap NAME[:PASSPHRASE], in order
    uint32_t joinMs = 1500;    // --join-ms: join request to connect and address events
    uint8_t mac[6] = {0x98, 0x84, 0xe3, 0xf6, 0x64, 0x3f};  // --mac
    std::string brokerHost;    // --broker HOST:PORT; empty: the configured name through the resolver
    uint16_t brokerPort = 0;
    bool apRole = false;       // --ap-role: the processor comes up in the access-point role
};
// The processor's and the simulated network's command-line options, written into `s`.
cli::Options options(Settings& s);
// The settings the processor and the network work with: given at boot,
// changed by tests between cases (never while a node runs).
Settings& settings();

}  // namespace host::nwp

namespace host {

// Stops the processor and forgets its role, so that the next sl_Start takes
// the role from the settings again (as after a power cycle of the board).
void nwp_reset();

// Hands an event record to the event thread, as if the processor had sent
// it. Dropped while the processor is stopped.
void nwp_post_event(const SlWlanEvent_t& event);
void nwp_post_event(const SlNetAppEvent_t& event);
void nwp_post_event(const SlSockEvent_t& event);
void nwp_post_event(const SlDeviceEvent_t& event);
void nwp_post_event(const SlDeviceFatal_t& event);

}  // namespace host
