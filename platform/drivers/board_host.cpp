// The board's times under --hw-timing, shared by the drivers.
#include "drivers/board_host.h"

#include "host/kernel_host.h"
#include "host/options.h"

namespace host {

void hw_delay(std::atomic<uint64_t>& owedNs, uint64_t ns) {
    constexpr uint64_t TICK_NS = 1000000;
    if (!options().hwTiming) return;
    uint64_t owed = owedNs.fetch_add(ns) + ns;
    if (owed >= TICK_NS && owedNs.compare_exchange_strong(owed, 0)) kernel::sleep_us(owed / 1000);
}

}  // namespace host
