// The board's times under --hw-timing, shared by the drivers.
#include "drivers/board_host.h"

#include "host/kernel_host.h"

namespace host {

// The device is busy until a kernel-time deadline, slept off once a tick or
// more is due, so a burst of short operations costs few sleeps and none drifts.
void hw_charge(DeviceTime& device, uint64_t ns) {
    constexpr uint64_t TICK_NS = 1000000;
    constexpr uint64_t IDLE_NS = 2 * TICK_NS;
    uint64_t now = kernel::now_us() * 1000;
    uint64_t busy = device.busyUntilNs.load();
    // A device that was idle starts afresh; one that overslept catches up.
    if (busy + IDLE_NS < now) busy = now;
    uint64_t until = busy + ns;
    device.busyUntilNs.store(until);
    if (until >= now + TICK_NS) kernel::sleep_us((until - now) / 1000);
}

}  // namespace host
