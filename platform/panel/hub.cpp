// The panel's buffers. The firmware's side (console bytes, board events,
// publishes) only copies under a short lock and signals; pages copy out a
// slice at a time, so that none holds the lock for long, and the console's
// text is scanned on a thread of its own rather than under the console's
// lock. Nothing here blocks on a page.
#include "panel/hub.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "host/kernel_host.h"
#include "host/taps.h"

namespace panel {
namespace {

using namespace std::chrono_literals;

const char REOPEN[] = "reopen MQTT # ";
static_assert(READ_AT_MOST <= CONSOLE_KEPT, "a page's take wraps round the ring at most once");
constexpr size_t LINE_KEPT = 64;
// What a reader copies at most under one hold of the lock.
constexpr size_t SLICE_BYTES = 4096;
constexpr size_t SLICE_EVENTS = 256;
// The scanner takes what came in batches, at most this often.
constexpr auto SCAN_PACE = 50ms;

struct Hub {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<char> console = std::vector<char>(CONSOLE_KEPT);
    uint64_t consoleTotal = 0;
    std::vector<host::BoardEvent> events = std::vector<host::BoardEvent>(EVENTS_KEPT);
    uint64_t eventsTotal = 0;
    std::vector<Document> documents;
    uint64_t documentSeq = 0;
    std::set<Reader*> readers;
    std::atomic<int> reopenCount{0};
};

Hub& hub() {
    static Hub& h = *new Hub;  // never destroyed: threads outlive main
    return h;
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

// Appends to `out` up to `most` console bytes from `*cursor`, a slice at a
// time; the number appended. A cursor the ring overtakes meanwhile skips
// ahead and counts what it missed.
size_t take_console(Hub& h, uint64_t* cursor, uint64_t* missed, std::string* out, size_t most) {
    size_t got = 0;
    for (;;) {
        std::lock_guard<std::mutex> g(h.lock);
        catch_up(cursor, missed, h.consoleTotal, CONSOLE_KEPT);
        size_t n = size_t(std::min<uint64_t>({h.consoleTotal - *cursor, most - got, SLICE_BYTES}));
        if (n == 0) return got;
        size_t at = size_t(*cursor % CONSOLE_KEPT), first = std::min(n, CONSOLE_KEPT - at);
        out->append(h.console.data() + at, first);
        out->append(h.console.data(), n - first);  // the rest, from the ring's start
        *cursor += n;
        got += n;
    }
}

void take_events(Hub& h, Reader* r, std::vector<host::BoardEvent>* out) {
    for (size_t got = 0;;) {
        std::lock_guard<std::mutex> g(h.lock);
        catch_up(&r->events, &r->eventsMissed, h.eventsTotal, EVENTS_KEPT);
        size_t n = size_t(std::min<uint64_t>({h.eventsTotal - r->events, EVENTS_KEPT - got, SLICE_EVENTS}));
        if (n == 0) return;
        got += n;
        for (; n > 0; n--, r->events++) out->push_back(h.events[r->events % EVENTS_KEPT]);
    }
}

// Follows the console line by line for the reopen count.
void scan(Hub& h) {
    uint64_t cursor = 0, missed = 0;
    std::string line, taken;
    for (;;) {
        {
            std::unique_lock<std::mutex> g(h.lock);
            h.changed.wait(g, [&] { return cursor < h.consoleTotal; });
        }
        uint64_t missedBefore = missed;
        taken.clear();
        take_console(h, &cursor, &missed, &taken, CONSOLE_KEPT);
        if (missed != missedBefore) line.clear();
        for (char c : taken) {
            if (c != '\r' && c != '\n') {
                if (line.size() < LINE_KEPT) line += c;
                continue;
            }
            if (line.rfind(REOPEN, 0) == 0) h.reopenCount.store(std::atoi(line.c_str() + sizeof(REOPEN) - 1));
            line.clear();
        }
        std::this_thread::sleep_for(SCAN_PACE);
    }
}

}  // namespace

void hub_console(const char* bytes, size_t size) {
    Hub& h = hub();
    {
        std::lock_guard<std::mutex> g(h.lock);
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
    }
    h.changed.notify_all();
}

void hub_board(const host::BoardEvent& e) {
    // The synthesizer's frames are many and the page shows its frequency instead.
    if (e.kind == host::BoardEvent::SPI_FRAME) return;
    Hub& h = hub();
    {
        std::lock_guard<std::mutex> g(h.lock);
        h.events[h.eventsTotal % EVENTS_KEPT] = e;
        h.eventsTotal++;
    }
    h.changed.notify_all();
}

void hub_published(const char* topic, size_t topicSize, const char* payload, size_t payloadSize) {
    Hub& h = hub();
    {
        std::lock_guard<std::mutex> g(h.lock);
        const std::string_view name(topic, topicSize);
        auto slot =
            std::find_if(h.documents.begin(), h.documents.end(), [&](const Document& d) { return d.topic == name; });
        if (slot == h.documents.end()) {
            if (h.documents.size() >= TOPICS_KEPT) return;
            slot = h.documents.insert(slot, {std::string(name), "", 0});
        }
        slot->payload.assign(payload, payloadSize);
        slot->seq = ++h.documentSeq;
    }
    h.changed.notify_all();
}

void hub_start() {
    static const bool started = [] {
        std::thread(scan, std::ref(hub())).detach();
        host::console_tap.store(hub_console);
        host::publish_tap.store(hub_published);
        host::watch_board(hub_board);
        return true;
    }();
    (void)started;
}

std::string hub_resume_id(const Reader& r) {
    return std::to_string(r.console) + "." + std::to_string(r.events) + "." + std::to_string(r.documents);
}

bool hub_resume_from(std::string_view id, Reader* r) {
    uint64_t v[3];
    const char* at = id.data();
    const char* end = id.data() + id.size();
    for (int i = 0; i < 3; i++) {
        if (i > 0 && (at == end || *at++ != '.')) return false;
        auto [next, ec] = std::from_chars(at, end, v[i]);
        if (ec != std::errc()) return false;
        at = next;
    }
    if (at != end) return false;
    r->console = v[0];
    r->events = v[1];
    r->documents = v[2];
    return true;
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
    {
        std::unique_lock<std::mutex> g(h.lock);
        if (!h.changed.wait_for(g, timeout, [&] { return news(h, r); })) return false;
        for (const Document& d : h.documents)
            if (d.seq > r->documents) u->documents.push_back(d);
        r->documents = h.documentSeq;
    }
    take_console(h, &r->console, &r->consoleMissed, &u->console, READ_AT_MOST);
    take_events(h, r, &u->events);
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

int hub_reopen_count() { return hub().reopenCount.load(); }

}  // namespace panel
