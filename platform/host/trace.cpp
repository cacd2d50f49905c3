// The board event trace: one JSON object per line, written whole with one
// system call, so a line is never torn and nothing waits in a buffer at exit.
#include "host/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>

#include "host/kernel_host.h"

namespace {

std::atomic<int> gFd{-1};
std::mutex gLock;

}  // namespace

namespace host {

void trace_open(const char* path) {
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    int old = gFd.exchange(fd);
    if (old >= 0) close(old);
}

bool trace_enabled() { return gFd.load() >= 0; }

void trace(const char* ev, const char* members) {
    if (!trace_enabled()) return;
    std::string tail = std::string(",\"ev\":\"") + ev + "\"" + members + "}\n";
    // Stamped under the lock, so the lines are in time order.
    std::lock_guard<std::mutex> g(gLock);
    std::string line = "{\"t\":" + std::to_string(kernel::now_ms()) + tail;
    [[maybe_unused]] ssize_t written = write(gFd.load(), line.data(), line.size());
}

}  // namespace host
