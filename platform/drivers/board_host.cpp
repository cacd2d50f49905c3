// The board's times under --hw-timing, shared by the drivers.
#include "drivers/board_host.h"

#include "host/kernel_host.h"
#include "host/options.h"

namespace host {

void hw_delay(std::atomic<uint64_t>& busyUntilNs, uint64_t ns) {
    constexpr uint64_t TICK_NS = 1000000;
    constexpr uint64_t IDLE_NS = 2 * TICK_NS;
    if (!options().hwTiming) return;
    uint64_t now = kernel::now_us() * 1000;
    uint64_t busy = busyUntilNs.load();
    // A device that was idle starts afresh; one that overslept catches up.
    if (busy + IDLE_NS < now) busy = now;
    uint64_t until = busy + ns;
    busyUntilNs.store(until);
    if (until >= now + TICK_NS) kernel::sleep_us((until - now) / 1000);
}

}  // namespace host
