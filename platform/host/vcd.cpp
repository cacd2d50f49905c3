// The Value Change Dump. SPI frames take no kernel time unless --hw-timing
// says so, so the dump lays each frame out at bit level from the later of its
// stamp and the end of the frame before. Changes lie ahead of kernel time
// (a frame's bits, a thread that owes board time) and wait here until no
// later event can come before them: under --hw-timing an event of another
// thread may come stamped a little behind kernel time.
#include "platform/host/vcd.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

#include "drivers/SPI.h"
#include "platform/drivers/board_host.h"
#include "platform/host/board_events.h"
#include "platform/host/devices.h"
#include "platform/host/dump_file.h"
#include "platform/host/kernel_host.h"

namespace {

using host::BoardEvent;
using host::BoardPart;

// Identifier codes of the signals, in the order of the header.
enum Signal : char { CS = '!', CLK, MOSI, LED_D5, LED_D6, LED_D7, SW2, SW3 };

const struct {
    Signal id;
    const char* name;
} SIGNALS[] = {{CS, "SPI_CS"}, {CLK, "SPI_CLK"}, {MOSI, "SPI_MOSI"}, {LED_D5, "LED_D5"},
               {LED_D6, "LED_D6"}, {LED_D7, "LED_D7"}, {SW2, "SW2"}, {SW3, "SW3"}};

// A press holds the button's pin high this long.
constexpr uint64_t PRESS_NS = 1000000;
// Changes waiting beyond this many are written, whatever may still come
// before them (a high time scale holds many).
constexpr size_t PENDING_MOST = 1 << 17;

struct Change {
    Signal id;
    int value;
};
using Changes = std::multimap<uint64_t, Change>;  // equal times keep their order

struct Dump {
    std::mutex lock;  // the board's event lock orders events; this guards open and close
    int fd = -1;
    std::string path;
    int port = -1;          // the SPI port with pins on the board
    bool csActiveHigh = true;
    Changes pending;        // not written yet
    uint64_t busEndNs = 0;  // the last frame's end, chip select released
    int clockLevel = 0;     // where the clock idles now
    uint64_t lastNs = 0;    // the last time written: the opening's #0
    Changes::iterator release[2];  // SW2's and SW3's pending release
    bool held[2] = {false, false};
};

Dump& dump() {
    static Dump& d = *new Dump;  // never destroyed: threads outlive main
    return d;
}

Changes::iterator change(Dump& d, uint64_t ns, Signal id, int value) {
    return d.pending.insert({ns, {id, value}});
}

void put(std::string& out, Signal id, int value) {
    out += char('0' + value);
    out += char(id);
    out += '\n';
}

// A failed write ends the dump: what came after could not be read in time.
void emit(Dump& d, const std::string& out) {
    if (d.fd < 0 || out.empty() || host::write_whole(d.fd, out.data(), out.size())) return;
    host::end_dump_file(d.fd, "the signal dump", d.path);
    d.fd = -1;
}

// Writes every change before `ns`: no later event can come before it.
void write_before(Dump& d, uint64_t ns) {
    std::string out;
    auto end = d.pending.lower_bound(ns);
    for (auto it = d.pending.begin(); it != end; ++it) {
        if (it->first != d.lastNs) out += '#' + std::to_string(it->first) + '\n';
        d.lastNs = it->first;
        put(out, it->second.id, it->second.value);
        for (int b = 0; b < 2; b++)
            if (d.held[b] && d.release[b] == it) d.held[b] = false;
    }
    d.pending.erase(d.pending.begin(), end);
    emit(d, out);
}

// One frame, most significant bit first, clocked as the port was opened.
void frame(Dump& d, uint64_t nowNs, const BoardEvent& e) {
    const BoardEvent::Wire& w = e.wire;
    uint64_t period = 1000000000ull / (w.bitRate ? w.bitRate : 1), half = period / 2;
    int cpol = w.format == SPI_POL1_PHA0 || w.format == SPI_POL1_PHA1;
    bool cpha = w.format == SPI_POL0_PHA1 || w.format == SPI_POL1_PHA1;
    int active = w.csActiveHigh ? 1 : 0;
    uint64_t t = nowNs > d.busEndNs ? nowNs : d.busEndNs;
    // A port opened with the clock idling high takes it there before the
    // chip select, so that the first edge is a leading one.
    if (d.clockLevel != cpol) {
        change(d, t, CLK, cpol);
        d.clockLevel = cpol;
        t += half;
    }
    auto bit = [&](int k) { return int((e.frame >> (w.bits - 1 - k)) & 1u); };
    change(d, t, CS, active);
    // Phase 0: each bit stands before its leading edge and the next one
    // follows on the trailing edge; phase 1: a bit comes with its leading edge.
    if (!cpha) change(d, t, MOSI, bit(0));
    for (int k = 0; k < w.bits; k++) {
        uint64_t lead = t + half + uint64_t(k) * period, trail = lead + half;
        if (cpha) change(d, lead, MOSI, bit(k));
        change(d, lead, CLK, !cpol);
        change(d, trail, CLK, cpol);
        if (!cpha && k + 1 < w.bits) change(d, trail, MOSI, bit(k + 1));
    }
    uint64_t release = t + uint64_t(w.bits) * period + half;
    change(d, release, CS, !active);
    change(d, release, MOSI, 0);
    d.busEndNs = release + half;
}

Signal led_signal(BoardPart part) {
    return part == BoardPart::LED_D5 ? LED_D5 : part == BoardPart::LED_D6 ? LED_D6 : LED_D7;
}

// A press while the pin is still high keeps it high until the later release.
void press(Dump& d, uint64_t ns, int b) {
    Signal id = b == 0 ? SW2 : SW3;
    if (d.held[b]) {
        d.pending.erase(d.release[b]);
    } else {
        change(d, ns, id, 1);
    }
    d.release[b] = change(d, ns + PRESS_NS, id, 0);
    d.held[b] = true;
}

void on_event(const BoardEvent& e) {
    Dump& d = dump();
    std::lock_guard<std::mutex> g(d.lock);
    if (d.fd < 0) return;
    uint64_t ns = e.us * 1000;
    const uint64_t now = kernel::now_us() * 1000, lag = host::drivers::board_lag_most_ns();
    write_before(d, std::min(ns, now > lag ? now - lag : 0));
    if (d.pending.size() > PENDING_MOST) write_before(d, std::next(d.pending.begin(), PENDING_MOST / 2)->first);
    // An event stamped before what is written already is drawn right after it.
    ns = std::max(ns, d.lastNs);
    BoardPart part = host::board_part(e.index);
    switch (e.kind) {
    case BoardEvent::SPI_FRAME:
        if (e.index == d.port) frame(d, ns, e);
        break;
    case BoardEvent::GPIO_LEVEL:
        if (part == BoardPart::LED_D5 || part == BoardPart::LED_D6 || part == BoardPart::LED_D7)
            change(d, ns, led_signal(part), e.level);
        break;
    case BoardEvent::BUTTON_PRESS:
        if (part == BoardPart::SW2 || part == BoardPart::SW3) press(d, ns, part == BoardPart::SW2 ? 0 : 1);
        break;
    }
}

// The first SPI port the board wires to pins: the synthesizer's bus.
void find_bus(Dump& d) {
    for (uint_least8_t i = 0; i < SPI_count; i++) {
        const SPI_HWAttrs* hw = SPI_config[i].hwAttrs;
        if (hw->clkPin == SPI_PIN_NONE) continue;
        d.port = i;
        d.csActiveHigh = hw->csPolarity == 0;
        return;
    }
}

// The header and the values before the firmware runs: the bus idles with its
// clock low, the LEDs are as the table has them, no button is pressed.
std::string opening(const Dump& d) {
    std::string h = "$version sweepnode $end\n$timescale 1ns $end\n$scope module board $end\n";
    for (const auto& s : SIGNALS) h += std::string("$var wire 1 ") + char(s.id) + " " + s.name + " $end\n";
    h += "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    put(h, CS, d.csActiveHigh ? 0 : 1);
    put(h, CLK, 0);
    put(h, MOSI, 0);
    for (BoardPart led : {BoardPart::LED_D5, BoardPart::LED_D6, BoardPart::LED_D7})
        put(h, led_signal(led), host::gpio_level(host::board_index_of(led)));
    put(h, SW2, 0);
    put(h, SW3, 0);
    return h + "$end\n";
}

}  // namespace

namespace host {

bool vcd_open(const char* path) {
    Dump& d = dump();
    {
        std::lock_guard<std::mutex> g(d.lock);
        if (d.fd >= 0) return false;
        d.fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (d.fd < 0) return false;
        d.pending.clear();
        d.busEndNs = d.lastNs = 0;
        d.clockLevel = 0;
        d.held[0] = d.held[1] = false;
        find_bus(d);
        const std::string start = opening(d);
        if (!host::write_whole(d.fd, start.data(), start.size())) {
            close(d.fd);
            d.fd = -1;
            return false;
        }
        d.path = path;
    }
    watch_board(on_event);
    return true;
}

void vcd_close() {
    Dump& d = dump();
    std::lock_guard<std::mutex> g(d.lock);
    if (d.fd < 0) return;
    write_before(d, UINT64_MAX);
    emit(d, '#' + std::to_string(d.lastNs + 1000) + '\n');
    if (d.fd < 0) return;
    close(d.fd);
    d.fd = -1;
}

}  // namespace host
