// What the panel's pages are shown, kept in bounded buffers that the firmware
// writes into without waiting: the console bytes, the LED and button events,
// the last document on each topic. Each page reads at its own pace with a
// cursor; a page that falls behind skips ahead and is told how much it missed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/board_events.h"

namespace panel {

constexpr size_t CONSOLE_KEPT = 256 * 1024;  // bytes
constexpr size_t EVENTS_KEPT = 4096;
constexpr size_t TOPICS_KEPT = 8;
constexpr size_t READ_AT_MOST = 64 * 1024;   // console bytes a page takes at once

struct Document {
    std::string topic, payload;
    uint64_t seq;
};

// One page's place in the buffers.
struct Reader {
    uint64_t console = 0, events = 0, documents = 0;
    uint64_t consoleMissed = 0, eventsMissed = 0;
    size_t heapPeak = 0;  // the most in use since this page last looked
};

struct Update {
    std::string console;
    std::vector<host::BoardEvent> events;
    std::vector<Document> documents;
};

// A reader's place as one event id, "console.events.documents", and back:
// false, with `r` as it was, for any text that is not one.
std::string hub_resume_id(const Reader& r);
bool hub_resume_from(std::string_view id, Reader* r);

// Puts the taps in place and starts following the console; once, before
// the firmware runs.
void hub_start();

// A page joins at the start of what is kept, or where an earlier
// connection of it left off (`r`'s cursors, as far as they are valid).
void hub_join(Reader* r);
void hub_leave(Reader* r);
// Waits up to `timeout` for something past the reader's cursors, then takes
// it into `u`; false when nothing came.
bool hub_wait(Reader* r, Update* u, std::chrono::milliseconds timeout);
// The heap's peak in use since the reader last asked.
size_t hub_heap_peak(Reader* r);
// The count of the last "reopen MQTT # N" line on the console, as far as
// the hub has followed it (a moment behind the firmware).
int hub_reopen_count();

// The taps, exposed for tests.
void hub_console(const char* bytes, size_t size);
void hub_board(const host::BoardEvent& e);
void hub_published(const char* topic, size_t topicSize, const char* payload, size_t payloadSize);

}  // namespace panel
