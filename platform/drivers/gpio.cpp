// GPIO driver over the board's table. Button interrupts are latched per pin
// and delivered by one interrupt thread; a press while the interrupt is
// disabled stays pending until cleared, and fires when it is enabled.
#include <semaphore.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <thread>

#include "drivers/GPIO.h"
#include "platform/host/board_events.h"
#include "platform/host/devices.h"
#include "platform/host/kernel_host.h"

namespace {

// Caps the table: with 40 pins configured, pin_count() gives 32 and valid() refuses pin 35.
constexpr uint32_t MAX_PINS = 32;

struct PinInterrupt {
    std::atomic<bool> enabled{false};
    // A flag, not a count: two presses before a delivery make one callback.
    std::atomic<bool> pending{false};
};

PinInterrupt gInterrupts[MAX_PINS];
sem_t gWake;
std::once_flag gStarted;

uint32_t pin_count() {
    return GPIO_config.numberOfPinConfigs < MAX_PINS ? GPIO_config.numberOfPinConfigs : MAX_PINS;
}

// The level bit shares its word with the pin's configuration, so it is changed by atomic bit
// operations that leave the other bits alone. The index is not checked here.
std::atomic_ref<uint32_t> pin_word(uint_least8_t index) {
    return std::atomic_ref<uint32_t>(GPIO_config.pinConfigs[index]);
}

GPIO_CallbackFxn callback_of(uint32_t index) {
    if (index >= GPIO_config.numberOfCallbacks) return nullptr;
    return std::atomic_ref<GPIO_CallbackFxn>(GPIO_config.callbacks[index]).load();
}

void deliver_pending() {
    for (uint32_t i = 0; i < pin_count(); i++) {
        // `enabled` is tested first, so a disabled pin keeps its pending press. The exchange
        // clears the press before the callback runs: another press during the callback is latched
        // again and gets a pass of its own.
        if (!gInterrupts[i].enabled.load() || !gInterrupts[i].pending.exchange(false)) continue;
        GPIO_CallbackFxn fn = callback_of(i);
        // The press is already consumed here: without a callback it is dropped, not kept for one
        // set later.
        if (!fn) continue;
        kernel::handler_starts();
        fn(static_cast<uint_least8_t>(i));
    }
}

void interrupt_thread() {
    kernel::enter_interrupt_context();
    for (;;) {
        // A signal may interrupt the wait. Posts add up while a pass runs, so a later pass may
        // find nothing pending, which is harmless.
        while (sem_wait(&gWake) != 0 && errno == EINTR) {
        }
        deliver_pending();
    }
}

void start() {
    // Reached from GPIO_init and from gpio_press, whichever comes first; the semaphore exists
    // before the thread that waits on it.
    std::call_once(gStarted, [] {
        sem_init(&gWake, 0, 0);
        std::thread(interrupt_thread).detach();
    });
}

void wake() { sem_post(&gWake); }

void report_level(uint_least8_t index, uint32_t word) {
    if (!host::board_watched()) return;
    host::BoardEvent e{host::BoardEvent::GPIO_LEVEL};
    e.index = index;
    e.level = (word & GPIO_CFG_OUT_HIGH) != 0;
    host::board_event(e);
}

bool valid(uint_least8_t index) { return index < pin_count(); }

}  // namespace

namespace host {

void gpio_press(int index) {
    if (index < 0 || !valid(static_cast<uint_least8_t>(index))) return;
    uint32_t word = pin_word(static_cast<uint_least8_t>(index)).load();
    if (!(word & GPIO_CFG_INPUT) || !(word & GPIO_CFG_INT_MASK)) return;
    start();
    if (board_watched()) {
        // Reported before the press is latched, so the event precedes whatever the callback does,
        // and reported even while the interrupt is disabled.
        BoardEvent e{BoardEvent::BUTTON_PRESS};
        e.index = static_cast<uint8_t>(index);
        board_event(e);
    }
    // Latched before the post, so the pass this post wakes finds it.
    gInterrupts[index].pending.store(true);
    wake();
}

int gpio_level(int index) {
    if (index < 0 || !valid(static_cast<uint_least8_t>(index))) return 0;
    return (pin_word(static_cast<uint_least8_t>(index)).load() & GPIO_CFG_OUT_HIGH) ? 1 : 0;
}

}  // namespace host

// Every interrupt starts disabled and cleared; levels and callbacks are the table's.
void GPIO_init(void) {
    start();
    for (uint32_t i = 0; i < pin_count(); i++) {
        gInterrupts[i].enabled.store(false);
        gInterrupts[i].pending.store(false);
    }
}

void GPIO_setCallback(uint_least8_t index, GPIO_CallbackFxn callback) {
    if (index >= GPIO_config.numberOfCallbacks) return;
    std::atomic_ref<GPIO_CallbackFxn>(GPIO_config.callbacks[index]).store(callback);
}

void GPIO_enableInt(uint_least8_t index) {
    if (!valid(index)) return;
    gInterrupts[index].enabled.store(true);
    // A press latched while disabled has already used up its own post; without this one it would
    // wait for the next wake.
    wake();
}

void GPIO_disableInt(uint_least8_t index) {
    // Does not wait for the interrupt thread: a callback already past its `enabled` check still
    // runs.
    if (valid(index)) gInterrupts[index].enabled.store(false);
}

void GPIO_clearInt(uint_least8_t index) {
    if (valid(index)) gInterrupts[index].pending.store(false);
}

void GPIO_write(uint_least8_t index, unsigned int value) {
    if (!valid(index)) return;
    // The fetch operations return the old word, so the same change is applied again to get the new
    // one. Loading the word afresh could report another thread's later write.
    uint32_t word = value ? pin_word(index).fetch_or(GPIO_CFG_OUT_HIGH) | GPIO_CFG_OUT_HIGH
                          : pin_word(index).fetch_and(~GPIO_CFG_OUT_HIGH) & ~GPIO_CFG_OUT_HIGH;
    report_level(index, word);
}

void GPIO_toggle(uint_least8_t index) {
    if (!valid(index)) return;
    // An old word with the level bit set gives one with it clear, reported as low.
    report_level(index, pin_word(index).fetch_xor(GPIO_CFG_OUT_HIGH) ^ GPIO_CFG_OUT_HIGH);
}

unsigned int GPIO_read(uint_least8_t index) {
    if (!valid(index)) return 0;
    uint32_t word = pin_word(index).load();
    // An input reads low: a button is only ever pressed briefly.
    if (word & GPIO_CFG_INPUT) return 0;
    return (word & GPIO_CFG_OUT_HIGH) ? 1 : 0;
}
