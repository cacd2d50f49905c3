// ADC driver over the board's table: 12-bit one-shot conversions of the
// analog source wired to the channel's package pin. The source and the fault
// injection are looked up when a channel opens, and a conversion takes no
// lock: the channel belongs to the thread that opened it.
#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "drivers/ADC.h"
#include "drivers/board_host.h"
#include "host/devices.h"

namespace {

// Samples a channel takes ahead at a time, at most. The node averages bursts
// of 3125 conversions: five batches make one, and none is left to give back.
constexpr uint32_t BURST = 625;
constexpr int PINS = 64;

}  // namespace

struct ADC_Object {
    // What serving a sample taken ahead reads, first. Samples a conversion
    // may serve as they are: held while plain, untimed and unchanged, else
    // 0. A change of the source clears it from any thread.
    std::atomic<uint32_t> ready;
    uint32_t next;
    // Samples taken ahead, as codes, while the pin's voltage stays.
    uint16_t codes[BURST];
    uint32_t held;
    std::atomic<bool> open;
    bool plain;  // without fault injection
    uint32_t conversions;  // since the open, for fault injection
    std::function<bool(uint32_t)> fails;
    host::AnalogSource source;
    const std::atomic<uint32_t>* changes;
    uint32_t changesSeen;
};

namespace {

constexpr uint64_t CONVERSION_NS = 16000;
constexpr uint_least8_t MAX_CHANNELS = 4;

struct Analog {
    std::mutex lock;
    std::map<int, host::AnalogSource> sources;  // by package pin
    std::function<bool(uint32_t)> fails;
    bool openFails = false;
    ADC_Object channels[MAX_CHANNELS] = {};
    std::atomic<uint32_t> changes[PINS] = {};
};

Analog& analog() {
    static Analog& a = *new Analog;
    return a;
}

host::drivers::DeviceTime gConverter;

int package_pin(uint_least8_t index) { return (ADC_config[index].hwAttrs->adcPin & 0xFF) + 1; }

// An unconnected pin reads 0 V.
void no_voltage(void*, uint32_t* microvolts, uint32_t n) { std::fill_n(microvolts, n, 0u); }

void give_back_ahead(ADC_Object& channel) {
    if (channel.source.give_back && channel.next < channel.held)
        channel.source.give_back(channel.source.context, channel.held - channel.next);
    channel.next = channel.held = 0;
    channel.ready.store(0, std::memory_order_relaxed);
}

[[gnu::noinline]] void take_ahead(ADC_Object& channel) {
    give_back_ahead(channel);
    channel.changesSeen = channel.changes->load(std::memory_order_acquire);
    const uint32_t n = channel.source.give_back ? BURST : 1;
    if (channel.source.take_codes) {
        channel.held = channel.source.take_codes(channel.source.context, channel.codes, n);
    } else {
        uint32_t microvolts[BURST];
        channel.source.take(channel.source.context, microvolts, n);
        for (uint32_t i = 0; i < n; i++) channel.codes[i] = host::adc_code(microvolts[i]);
        channel.held = n;
    }
    // Board time is charged per conversion; it is looked at once a batch.
    channel.ready.store(channel.plain && !host::drivers::hw_timing() ? channel.held : 0);
    // A change since the look above may have cleared `ready` before the
    // store: it is seen here then. (Both sides are sequentially consistent.)
    if (channel.changes->load() != channel.changesSeen) channel.ready.store(0, std::memory_order_relaxed);
}

// Every code's microvolts, worked out once.
constexpr std::array<uint32_t, host::ADC_MAX_CODE + 1> MICROVOLTS = [] {
    std::array<uint32_t, host::ADC_MAX_CODE + 1> t{};
    for (uint32_t code = 0; code <= host::ADC_MAX_CODE; code++) t[code] = host::adc_microvolts((uint16_t)code);
    return t;
}();

// Everything a conversion does but serving a sample taken ahead: faults,
// board time, sampling. False when the conversion fails.
[[gnu::noinline]] bool prepare(ADC_Object& channel) {
    if (!channel.open.load(std::memory_order_relaxed)) return false;
    if (channel.fails && channel.fails(++channel.conversions)) return false;
    host::drivers::hw_delay(gConverter, CONVERSION_NS);
    if (channel.next == channel.held ||
        channel.changesSeen != channel.changes->load(std::memory_order_relaxed))
        take_ahead(channel);
    return true;
}

}  // namespace

namespace host {

void adc_attach(int packagePin, AnalogSource source) {
    Analog& a = analog();
    std::lock_guard<std::mutex> g(a.lock);
    if (source.take) {
        a.sources[packagePin] = source;
    } else {
        a.sources.erase(packagePin);
    }
}

void adc_source_changed(int packagePin) {
    if (packagePin < 0 || packagePin >= PINS) return;
    Analog& a = analog();
    a.changes[packagePin].fetch_add(1);
    for (uint_least8_t i = 0; i < ADC_count && i < MAX_CHANNELS; i++)
        if (package_pin(i) == packagePin) a.channels[i].ready.store(0);
}

void adc_set_fault(std::function<bool(uint32_t n)> fails) {
    Analog& a = analog();
    std::lock_guard<std::mutex> g(a.lock);
    a.fails = std::move(fails);
}

void adc_set_open_fails(bool fails) {
    Analog& a = analog();
    std::lock_guard<std::mutex> g(a.lock);
    a.openFails = fails;
}

}  // namespace host

void ADC_init(void) {}

void ADC_Params_init(ADC_Params* params) { *params = {nullptr, false}; }

ADC_Handle ADC_open(uint_least8_t index, ADC_Params*) {
    if (index >= ADC_count || index >= MAX_CHANNELS) return nullptr;
    Analog& a = analog();
    std::lock_guard<std::mutex> g(a.lock);
    ADC_Object& channel = a.channels[index];
    if (a.openFails || channel.open.load()) return nullptr;
    const int pin = package_pin(index);
    auto source = a.sources.find(pin);
    channel.source = source == a.sources.end() ? host::AnalogSource{no_voltage, nullptr, nullptr} : source->second;
    channel.changes = &a.changes[pin % PINS];
    channel.next = channel.held = 0;
    channel.conversions = 0;
    channel.fails = a.fails;
    channel.plain = !channel.fails;
    channel.ready.store(0, std::memory_order_relaxed);
    channel.open.store(true);
    return &channel;
}

// Most conversions only serve a sample taken ahead, inline. Every code taken
// is 12 bits (adc_code, or a source's take_codes): saying so spares a
// caller's ADC_convertToMicroVolts its bound check where the two meet.
int_fast16_t ADC_convert(ADC_Handle handle, uint16_t* value) {
    if (!handle || !value) return ADC_STATUS_ERROR;
    if (handle->next >= handle->ready.load(std::memory_order_relaxed) && !prepare(*handle)) return ADC_STATUS_ERROR;
    const uint16_t code = handle->codes[handle->next++];
    if (code > host::ADC_MAX_CODE) __builtin_unreachable();
    *value = code;
    return ADC_STATUS_SUCCESS;
}

uint32_t ADC_convertToMicroVolts(ADC_Handle, uint16_t rawValue) {
    return rawValue <= host::ADC_MAX_CODE ? MICROVOLTS[rawValue] : host::adc_microvolts(rawValue);
}

void ADC_close(ADC_Handle handle) {
    if (!handle) return;
    std::lock_guard<std::mutex> g(analog().lock);
    if (handle->open.load()) give_back_ahead(*handle);
    handle->open.store(false);
}
