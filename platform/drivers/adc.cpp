// ADC driver over the board's table: 12-bit one-shot conversions of the
// analog source wired to the channel's package pin.
#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "drivers/ADC.h"
#include "drivers/board_host.h"
#include "host/devices.h"

struct ADC_Object {
    bool open;
    uint32_t conversions;  // since the open, for fault injection
};

namespace {

constexpr uint32_t FULL_SCALE_UV = 1467000;
constexpr uint32_t MAX_CODE = 4095;
constexpr uint64_t CONVERSION_NS = 16000;
constexpr uint_least8_t MAX_CHANNELS = 4;

struct Analog {
    std::mutex lock;
    std::map<int, std::function<uint32_t()>> sources;  // by package pin
    std::function<bool(uint32_t)> fails;
    bool openFails = false;
    ADC_Object channels[MAX_CHANNELS] = {};
};

Analog& analog() {
    static Analog& a = *new Analog;
    return a;
}

std::atomic<uint64_t> gBusyUntilNs{0};

int package_pin(uint_least8_t index) { return (ADC_config[index].hwAttrs->adcPin & 0xFF) + 1; }

uint16_t code_of(uint32_t microVolts) {
    uint64_t code = (uint64_t(microVolts) * MAX_CODE + FULL_SCALE_UV / 2) / FULL_SCALE_UV;
    return static_cast<uint16_t>(code > MAX_CODE ? MAX_CODE : code);
}

}  // namespace

namespace host {

void adc_attach(int packagePin, std::function<uint32_t()> microvolts) {
    Analog& a = analog();
    std::lock_guard<std::mutex> g(a.lock);
    if (microvolts) {
        a.sources[packagePin] = std::move(microvolts);
    } else {
        a.sources.erase(packagePin);
    }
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
    if (a.openFails || channel.open) return nullptr;
    channel = {true, 0};
    return &channel;
}

// An unconnected pin reads 0 V.
int_fast16_t ADC_convert(ADC_Handle handle, uint16_t* value) {
    if (!handle || !value) return ADC_STATUS_ERROR;
    Analog& a = analog();
    {
        std::lock_guard<std::mutex> g(a.lock);
        if (!handle->open) return ADC_STATUS_ERROR;
        uint32_t n = ++handle->conversions;
        if (a.fails && a.fails(n)) return ADC_STATUS_ERROR;
        auto source = a.sources.find(package_pin(static_cast<uint_least8_t>(handle - a.channels)));
        *value = code_of(source == a.sources.end() ? 0 : source->second());
    }
    host::drivers::hw_delay(gBusyUntilNs, CONVERSION_NS);
    return ADC_STATUS_SUCCESS;
}

uint32_t ADC_convertToMicroVolts(ADC_Handle, uint16_t rawValue) {
    return static_cast<uint32_t>((uint64_t(rawValue) * FULL_SCALE_UV + MAX_CODE / 2) / MAX_CODE);
}

void ADC_close(ADC_Handle handle) {
    if (!handle) return;
    std::lock_guard<std::mutex> g(analog().lock);
    handle->open = false;
}
