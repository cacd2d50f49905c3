// The board's times under --hw-timing, and what a thread settles before it
// waits: its console bytes and the board time it still owes.
#include "drivers/board_host.h"

#include <algorithm>

#include "host/kernel_host.h"

namespace host {
namespace {

constexpr uint64_t TICK_NS = 1000000;
// Owed time is paid once this much real time is due, so that a host sleep's
// wake-up latency is small against it: at high time scales many device
// operations share one sleep.
constexpr double PAY_REAL_NS = 2e6;
// A thread that comes back to its devices within this much real time after
// its deadline woke late from paying: it goes on from the deadline, so the
// lateness is not owed again. Later than that, it was busy elsewhere.
constexpr double LATE_REAL_NS = 10e6;

// Where the calling thread's device work ends, in kernel time; 0 after a wait.
thread_local uint64_t tOwedUntilNs = 0;

uint64_t real_ns_in_kernel_time(double realNs) {
    return std::max<uint64_t>(TICK_NS, (uint64_t)(realNs * kernel::time_scale()));
}

void pay_until(uint64_t ns) {
    uart_flush();
    kernel::sleep_until_us((ns + 999) / 1000);
}

// The hook of every wait: the console's bytes go out, the thread's device
// time is paid, and after the wait it starts afresh.
void settle() {
    uart_flush();
    if (tOwedUntilNs == 0) return;
    if (tOwedUntilNs > kernel::now_us() * 1000) pay_until(tOwedUntilNs);
    tOwedUntilNs = 0;
}

[[maybe_unused]] const bool gSettlesWaits = (kernel::set_before_wait(settle), true);

}  // namespace

void hw_charge(DeviceTime& device, uint64_t ns) {
    const uint64_t now = kernel::now_us() * 1000;
    const bool fresh = tOwedUntilNs == 0 || tOwedUntilNs + real_ns_in_kernel_time(LATE_REAL_NS) < now;
    const uint64_t start = fresh ? now : tOwedUntilNs;
    uint64_t busy = device.busyUntilNs.load();
    uint64_t until;
    do {
        until = std::max(start, busy) + ns;
    } while (!device.busyUntilNs.compare_exchange_weak(busy, until));
    tOwedUntilNs = until;
    if (until >= now + real_ns_in_kernel_time(PAY_REAL_NS)) pay_until(until);
}

}  // namespace host
