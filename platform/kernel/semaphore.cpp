// Counting semaphores; posting is safe from interrupt and clock context.
#include <cerrno>
#include <condition_variable>
#include <mutex>

#include "host/kernel_host.h"
#include "kernel/kernel_internal.h"
#include "kernel_api.h"

struct KernelSemaphore {
    std::mutex lock;
    std::condition_variable posted;
    unsigned count;
};

int kernel_sem_init(kernel_sem_t* sem, int, unsigned value) {
    sem->impl = new KernelSemaphore{{}, {}, value};
    return 0;
}

// No thread may still be using or waiting on the semaphore, as its lock goes with it.
int kernel_sem_destroy(kernel_sem_t* sem) {
    delete sem->impl;
    sem->impl = nullptr;
    return 0;
}

int kernel_sem_post(kernel_sem_t* sem) {
    std::lock_guard<std::mutex> g(sem->impl->lock);
    // Changed under the lock, so a waiter cannot miss the post between testing the count and going
    // to sleep.
    ++sem->impl->count;
    sem->impl->posted.notify_one();
    return 0;
}

int kernel_sem_timedwait(kernel_sem_t* sem, const struct timespec* abstime) {
    KernelSemaphore& s = *sem->impl;
    std::unique_lock<std::mutex> g(s.lock);
    uint64_t deadline = kernel::timespec_us(*abstime);
    bool settled = false;
    // The count is tested before the deadline: a semaphore already posted is taken even when the
    // time is past.
    while (s.count == 0) {
        if (kernel::now_us() >= deadline) return errno = ETIMEDOUT, -1;
        if (kernel::settled_first(g, &settled)) continue;
        s.posted.wait_until(g, kernel::real_deadline(deadline));
    }
    --s.count;
    return 0;
}
