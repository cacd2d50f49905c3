// Hands the board's events to their watchers, and knows the LaunchPad's copper.
#include "platform/host/board_events.h"

#include <atomic>
#include <mutex>

#include "drivers/GPIO.h"
#include "platform/drivers/board_host.h"

namespace host {
namespace {

constexpr int MAX_WATCHERS = 4;

BoardWatcher gWatchers[MAX_WATCHERS] = {};  // under gLock
std::atomic<bool> gWatched{false};
std::mutex gLock;

// Runs with gLock held by the caller. The mutex is not recursive, so a watcher must not raise an
// event or add a watcher itself.
void hand_out(const BoardEvent& e) {
    for (BoardWatcher w : gWatchers)
        if (w) w(e);
}

}  // namespace

void watch_board(BoardWatcher watcher) {
    std::lock_guard<std::mutex> g(gLock);
    // Slots fill from the front and are not emptied again, so the first free one proves the
    // watcher is not registered further on.
    for (auto& slot : gWatchers) {
        if (slot == watcher) return;
        if (!slot) {
            slot = watcher;
            gWatched.store(true);
            return;
        }
    }
}

bool board_watched() { return gWatched.load(std::memory_order_relaxed); }

void board_event(BoardEvent e) {
    std::lock_guard<std::mutex> g(gLock);
    e.us = drivers::board_now_ns() / 1000;
    hand_out(e);
}

void board_event_at(const BoardEvent& e) {
    std::lock_guard<std::mutex> g(gLock);
    hand_out(e);
}

BoardPart board_part(int gpioIndex) {
    if (gpioIndex < 0 || uint32_t(gpioIndex) >= GPIO_config.numberOfPinConfigs) return BoardPart::NONE;
    // The entry also holds the output level in bit 19, so it is loaded atomically; port and pin
    // mask are the low two bytes.
    uint32_t word = std::atomic_ref<uint32_t>(GPIO_config.pinConfigs[gpioIndex]).load();
    uint32_t port = (word >> 8) & 0xFF, mask = word & 0xFF;
    // Exactly one bit must be set: the count of trailing zeros below is undefined for 0.
    if (mask == 0 || (mask & (mask - 1)) != 0) return BoardPart::NONE;
    // Port 2 with mask 0x40 gives 2 * 8 + 6 = 22, which is SW2.
    int gpio = int(port * 8) + __builtin_ctz(mask);
    switch (gpio) {
    case 22:
        return BoardPart::SW2;
    case 13:
        return BoardPart::SW3;
    case 9:
        return BoardPart::LED_D7;
    case 10:
        return BoardPart::LED_D6;
    case 11:
        return BoardPart::LED_D5;
    default:
        return BoardPart::NONE;
    }
}

int board_index_of(BoardPart part) {
    // The lowest matching index wins.
    for (uint32_t i = 0; i < GPIO_config.numberOfPinConfigs; i++)
        if (board_part(int(i)) == part) return int(i);
    return -1;
}

}  // namespace host
