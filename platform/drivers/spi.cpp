// SPI master driver over the board's table. Each frame of a transfer goes to
// the device wired to the port's clock pin, in order.
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "drivers/SPI.h"
#include "platform/drivers/board_host.h"
#include "platform/host/board_events.h"
#include "platform/host/devices.h"

struct SPI_Object {
    bool open;
    uint32_t dataSize;
    uint32_t bitRate;
    SPI_FrameFormat frameFormat;
};

namespace {

constexpr uint_least8_t MAX_PORTS = 4;

struct Bus {
    std::mutex lock;
    std::map<int, std::function<void(uint32_t)>> devices;  // by clock package pin
    SPI_Object ports[MAX_PORTS] = {};
};

Bus& bus() {
    static Bus& b = *new Bus;
    return b;
}

host::drivers::DeviceTime gWire;

int package_pin(uint16_t pin) { return pin == SPI_PIN_NONE ? -1 : (pin & 0xFF) + 1; }

uint_least8_t index_of(SPI_Handle handle) {
    return static_cast<uint_least8_t>(handle - bus().ports);
}

uint32_t frame_at(const void* txBuf, size_t i, uint32_t dataSize, uint32_t filler) {
    if (!txBuf) return filler;
    if (dataSize <= 8) return static_cast<const uint8_t*>(txBuf)[i];
    if (dataSize <= 16) return static_cast<const uint16_t*>(txBuf)[i];
    return static_cast<const uint32_t*>(txBuf)[i];
}

// Nothing drives MISO: every received frame is zero.
void clear_received(void* rxBuf, size_t count, uint32_t dataSize) {
    if (!rxBuf) return;
    size_t width = dataSize <= 8 ? 1 : dataSize <= 16 ? 2 : 4;
    std::memset(rxBuf, 0, count * width);
}

void report_frame(uint_least8_t index, const SPI_Object& port, const SPI_HWAttrs& hw, uint32_t frame, uint64_t ns) {
    host::BoardEvent e{host::BoardEvent::SPI_FRAME};
    e.index = index;
    e.frame = frame;
    e.wire = {uint8_t(port.dataSize), uint8_t(port.frameFormat), hw.csPolarity == 0, port.bitRate};
    e.us = ns / 1000;
    host::board_event_at(e);
}

}  // namespace

namespace host {

void spi_attach(int clkPackagePin, std::function<void(uint32_t frame)> device) {
    Bus& b = bus();
    std::lock_guard<std::mutex> g(b.lock);
    if (device) {
        b.devices[clkPackagePin] = std::move(device);
    } else {
        b.devices.erase(clkPackagePin);
    }
}

}  // namespace host

void SPI_init(void) {}

void SPI_Params_init(SPI_Params* params) {
    *params = {};
    params->transferMode = SPI_MODE_BLOCKING;
    params->transferTimeout = SPI_WAIT_FOREVER;
    params->transferCallbackFxn = nullptr;
    params->mode = SPI_MASTER;
    params->bitRate = 1000000;
    params->dataSize = 8;
    params->frameFormat = SPI_POL0_PHA0;
}

// One open per port; blocking master transfers of 4 to 32 bits a frame.
SPI_Handle SPI_open(uint_least8_t index, SPI_Params* params) {
    SPI_Params defaults;
    if (!params) {
        SPI_Params_init(&defaults);
        params = &defaults;
    }
    if (index >= SPI_count || index >= MAX_PORTS || params->transferMode != SPI_MODE_BLOCKING ||
        params->mode != SPI_MASTER || params->dataSize < 4 || params->dataSize > 32 ||
        params->bitRate == 0) {
        return nullptr;
    }
    Bus& b = bus();
    std::lock_guard<std::mutex> g(b.lock);
    SPI_Object& port = b.ports[index];
    if (port.open) return nullptr;
    port = {true, params->dataSize, params->bitRate, params->frameFormat};
    return &port;
}

// Under --hw-timing each frame is on the wire at its own time: the bus is
// reserved for the whole transfer, the frames are stamped one after the
// other from its start, and the time is paid after the bus is free again.
bool SPI_transfer(SPI_Handle handle, SPI_Transaction* transaction) {
    if (!handle || !transaction) return false;
    Bus& b = bus();
    const bool timed = host::drivers::hw_timing();
    {
        std::lock_guard<std::mutex> g(b.lock);
        if (!handle->open) return false;
        uint_least8_t index = index_of(handle);
        const SPI_HWAttrs* hw = SPI_config[index].hwAttrs;
        auto device = b.devices.find(package_pin(hw->clkPin));
        const bool watched = host::board_watched();
        const uint64_t frameNs = handle->dataSize * 1000000000ull / handle->bitRate;
        uint64_t ns = timed ? host::drivers::hw_reserve(gWire, transaction->count * frameNs)
                    : watched ? host::drivers::board_now_ns() : 0;
        for (size_t i = 0; i < transaction->count; i++) {
            uint32_t frame = frame_at(transaction->txBuf, i, handle->dataSize, hw->defaultTxBufValue);
            if (device != b.devices.end()) device->second(frame);
            if (watched) report_frame(index, *handle, *hw, frame, ns);
            if (timed) ns += frameNs;
        }
        clear_received(transaction->rxBuf, transaction->count, handle->dataSize);
    }
    if (timed) host::drivers::hw_pay_due();
    return true;
}

void SPI_close(SPI_Handle handle) {
    if (!handle) return;
    std::lock_guard<std::mutex> g(bus().lock);
    handle->open = false;
}
