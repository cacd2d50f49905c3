#include "tests/support/poll.h"

#include <chrono>
#include <thread>

#include "platform/host/kernel_host.h"

namespace e2e {
namespace {

template <typename Expired>
bool poll(const std::function<bool()>& done, Expired expired) {
    while (!done()) {
        if (expired()) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace

bool poll_until(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    return poll(done, [&] { return std::chrono::steady_clock::now() > end; });
}

bool eventually(const std::function<bool()>& done, uint64_t kernelMs) {
    // A fast clock makes a kernel limit a few real milliseconds, less than a
    // loaded machine may keep a thread waiting.
    const auto floor = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    const uint64_t end = kernel::now_ms() + kernelMs;
    return poll(done, [&] { return kernel::now_ms() > end && std::chrono::steady_clock::now() > floor; });
}

}  // namespace e2e
