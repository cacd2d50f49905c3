// Host-side controls of the simulated network processor, for tests.
#pragma once

#include "simplelink.h"

namespace host {

// Stops the processor and forgets its role, so that the next sl_Start takes
// the role from options() again (as after a power cycle of the board).
void nwp_reset();

// Hands an event record to the event thread, as if the processor had sent
// it. Dropped while the processor is stopped.
void nwp_post_event(const SlWlanEvent_t& event);
void nwp_post_event(const SlNetAppEvent_t& event);
void nwp_post_event(const SlSockEvent_t& event);
void nwp_post_event(const SlDeviceEvent_t& event);
void nwp_post_event(const SlDeviceFatal_t& event);

}  // namespace host
