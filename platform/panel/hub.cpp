// The panel's buffers. The firmware's side (console bytes, board events,
// publishes) only copies under a short lock and signals; pages wait and copy
// out. Nothing here blocks on a page.
#include "panel/hub.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

#include "host/kernel_host.h"
#include "host/taps.h"

namespace panel {
namespace {

const char REOPEN[] = "reopen MQTT # ";
static_assert(READ_AT_MOST <= CONSOLE_KEPT, "a page's take wraps round the ring at most once");
constexpr size_t LINE_KEPT = 64;

struct Hub {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<char> console = std::vector<char>(CONSOLE_KEPT);
    uint64_t consoleTotal = 0;
    std::vector<host::BoardEvent> events = std::vector<host::BoardEvent>(EVENTS_KEPT);
    uint64_t eventsTotal = 0;
    std::vector<Document> documents;
    uint64_t documentSeq = 0;
    std::string line;  // the console line so far, for the reopen count
    int reopenCount = 0;
    std::set<Reader*> readers;
};

Hub& hub() {
    static Hub& h = *new Hub;  // never destroyed: threads outlive main
    return h;
}

void scan_line(Hub& h, char c) {
    if (c != '\r' && c != '\n') {
        if (h.line.size() < LINE_KEPT) h.line += c;
        return;
    }
    if (h.line.rfind(REOPEN, 0) == 0) h.reopenCount = std::atoi(h.line.c_str() + sizeof(REOPEN) - 1);
    h.line.clear();
}

// Moves a cursor that fell out of a ring of `kept` up to its oldest entry.
void catch_up(uint64_t* cursor, uint64_t* missed, uint64_t total, size_t kept) {
    uint64_t oldest = total > kept ? total - kept : 0;
    if (*cursor >= oldest) return;
    *missed += oldest - *cursor;
    *cursor = oldest;
}

bool news(const Hub& h, const Reader* r) {
    return r->console < h.consoleTotal || r->events < h.eventsTotal || r->documents < h.documentSeq;
}

}  // namespace

void hub_console(const char* bytes, size_t size) {
    Hub& h = hub();
    std::lock_guard<std::mutex> g(h.lock);
    for (size_t i = 0; i < size; i++) scan_line(h, bytes[i]);
    // Of a write longer than the ring only its end is kept.
    size_t skip = size > CONSOLE_KEPT ? size - CONSOLE_KEPT : 0;
    h.consoleTotal += skip;
    for (size_t i = skip; i < size;) {
        size_t at = size_t(h.consoleTotal % CONSOLE_KEPT);
        size_t n = std::min(size - i, CONSOLE_KEPT - at);
        std::memcpy(h.console.data() + at, bytes + i, n);
        h.consoleTotal += n;
        i += n;
    }
    h.changed.notify_all();
}

void hub_board(const host::BoardEvent& e) {
    // The synthesizer's frames are many and the page shows its frequency instead.
    if (e.kind == host::BoardEvent::SPI_FRAME) return;
    Hub& h = hub();
    std::lock_guard<std::mutex> g(h.lock);
    h.events[h.eventsTotal % EVENTS_KEPT] = e;
    h.eventsTotal++;
    h.changed.notify_all();
}

void hub_published(const char* topic, size_t topicSize, const char* payload, size_t payloadSize) {
    Hub& h = hub();
    std::lock_guard<std::mutex> g(h.lock);
    const std::string_view name(topic, topicSize);
    auto slot = std::find_if(h.documents.begin(), h.documents.end(), [&](const Document& d) { return d.topic == name; });
    if (slot == h.documents.end()) {
        if (h.documents.size() >= TOPICS_KEPT) return;
        slot = h.documents.insert(slot, {std::string(name), "", 0});
    }
    slot->payload.assign(payload, payloadSize);
    slot->seq = ++h.documentSeq;
    h.changed.notify_all();
}

void hub_start() {
    host::console_tap.store(hub_console);
    host::publish_tap.store(hub_published);
    host::watch_board(hub_board);
}

void hub_join(Reader* r) {
    Hub& h = hub();
    std::lock_guard<std::mutex> g(h.lock);
    r->console = std::min(r->console, h.consoleTotal);
    r->events = std::min(r->events, h.eventsTotal);
    r->documents = std::min(r->documents, h.documentSeq);
    h.readers.insert(r);
}

void hub_leave(Reader* r) {
    Hub& h = hub();
    std::lock_guard<std::mutex> g(h.lock);
    h.readers.erase(r);
}

bool hub_wait(Reader* r, Update* u, std::chrono::milliseconds timeout) {
    Hub& h = hub();
    std::unique_lock<std::mutex> g(h.lock);
    if (!h.changed.wait_for(g, timeout, [&] { return news(h, r); })) return false;
    catch_up(&r->console, &r->consoleMissed, h.consoleTotal, CONSOLE_KEPT);
    size_t n = size_t(std::min<uint64_t>(h.consoleTotal - r->console, READ_AT_MOST));
    size_t at = size_t(r->console % CONSOLE_KEPT), first = std::min(n, CONSOLE_KEPT - at);
    u->console.assign(h.console.data() + at, first);
    u->console.append(h.console.data(), n - first);  // the rest, from the ring's start
    r->console += n;
    catch_up(&r->events, &r->eventsMissed, h.eventsTotal, EVENTS_KEPT);
    for (; r->events < h.eventsTotal; r->events++) u->events.push_back(h.events[r->events % EVENTS_KEPT]);
    for (const Document& d : h.documents)
        if (d.seq > r->documents) u->documents.push_back(d);
    r->documents = h.documentSeq;
    return true;
}

size_t hub_heap_peak(Reader* r) {
    Hub& h = hub();
    std::lock_guard<std::mutex> g(h.lock);
    // Every page gets the peak of the window that just closed.
    size_t peak = kernel::heap_take_peak();
    for (Reader* other : h.readers)
        if (peak > other->heapPeak) other->heapPeak = peak;
    size_t mine = std::max(r->heapPeak, peak);
    r->heapPeak = 0;
    return mine;
}

int hub_reopen_count() {
    Hub& h = hub();
    std::lock_guard<std::mutex> g(h.lock);
    return h.reopenCount;
}

}  // namespace panel
