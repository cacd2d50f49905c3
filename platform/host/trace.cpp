// The board event trace: one JSON object per line, written whole with one
// system call, so a line is never torn and nothing waits in a buffer at exit.
#include "platform/host/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/host/board_events.h"
#include "platform/host/dump_file.h"

namespace {

std::atomic<int> gFd{-1};
std::string gPath;

// Runs under the board's event lock: the lines are in time order.
void write_line(const host::BoardEvent& e) {
    const int fd = gFd.load();
    if (fd < 0) return;
    char line[96];
    unsigned long long ms = e.us / 1000;
    int n = 0;
    switch (e.kind) {
    case host::BoardEvent::SPI_FRAME:
        n = std::snprintf(line, sizeof(line), "{\"t\":%llu,\"ev\":\"spi\",\"frame\":\"%08X\"}\n", ms,
                          unsigned(e.frame));
        break;
    case host::BoardEvent::GPIO_LEVEL:
        n = std::snprintf(line, sizeof(line), "{\"t\":%llu,\"ev\":\"gpio\",\"index\":%u,\"level\":%u}\n", ms,
                          unsigned(e.index), unsigned(e.level));
        break;
    case host::BoardEvent::BUTTON_PRESS:
        n = std::snprintf(line, sizeof(line), "{\"t\":%llu,\"ev\":\"button\",\"index\":%u}\n", ms,
                          unsigned(e.index));
        break;
    }
    if (!host::write_whole(fd, line, size_t(n)) && gFd.exchange(-1) == fd)
        host::end_dump_file(fd, "the trace file", gPath);
}

}  // namespace

namespace host {

bool trace_open(const char* path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    gPath = path;
    int old = gFd.exchange(fd);
    if (old >= 0) close(old);
    watch_board(write_line);
    return true;
}

bool trace_enabled() { return gFd.load() >= 0; }

}  // namespace host
