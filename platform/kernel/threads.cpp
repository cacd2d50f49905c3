// Firmware threads: the target's attributes, host threads underneath. The
// requested stack is charged to the kernel heap while the thread lives; the
// host stack is large enough for host libraries and sanitizers.
#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/host/kernel_api.h"
#include "platform/host/kernel_host.h"
#include "platform/kernel/kernel_internal.h"

namespace kernel {
namespace {

constexpr size_t HOST_STACK = 1u << 20;
constexpr int PRIORITY_MAX = 15;
constexpr size_t DEFAULT_STACK = 1024;

// Counts a thread from just before its creation until its body has returned and its stack charge
// is given back.
std::atomic<int> gAlive{0};

// What the firmware's pthread_attr_t holds on this kernel.
struct Attributes {
    int priority;
    size_t stacksize;
    int detachstate;
};
static_assert(sizeof(Attributes) <= sizeof(pthread_attr_t), "the attributes live in a pthread_attr_t");

// The storage holds an Attributes, not a host attribute object, so it is copied out as bytes and
// must not be passed to the host's pthread_attr functions.
Attributes read(const pthread_attr_t* attr) {
    Attributes a;
    std::memcpy(&a, attr, sizeof(a));
    return a;
}

template <typename Change>
int change(pthread_attr_t* attr, Change f) {
    // f edits a copy that is written back only when it returns 0, so a refused value leaves the
    // caller's attributes as they were.
    Attributes a = read(attr);
    int rc = f(a);
    if (rc == 0) std::memcpy(static_cast<void*>(attr), &a, sizeof(a));
    return rc;
}

// Allocated on the heap because kernel_pthread_create may return before the new thread has read
// it.
struct Start {
    void* (*body)(void*);
    void* arg;
    size_t stack;
};

void* run(void* p) {
    Start start = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    start.body(start.arg);
    // The charge goes back before the count drops, so whoever sees threads_alive reach 0 also
    // finds these stacks released.
    heap_release(start.stack);
    gAlive.fetch_sub(1);
    return nullptr;
}

}  // namespace

int threads_alive() { return gAlive.load(); }

}  // namespace kernel

int kernel_pthread_attr_init(pthread_attr_t* attr) {
    const kernel::Attributes defaults = {1, kernel::DEFAULT_STACK, PTHREAD_CREATE_JOINABLE};
    std::memcpy(static_cast<void*>(attr), &defaults, sizeof(defaults));
    return 0;
}

// Nothing to free: the attributes are plain values in the caller's own storage.
int kernel_pthread_attr_destroy(pthread_attr_t*) { return 0; }

int kernel_pthread_attr_setdetachstate(pthread_attr_t* attr, int state) {
    return kernel::change(attr, [&](kernel::Attributes& a) {
        if (state != PTHREAD_CREATE_DETACHED && state != PTHREAD_CREATE_JOINABLE) return EINVAL;
        a.detachstate = state;
        return 0;
    });
}

int kernel_pthread_attr_setstacksize(pthread_attr_t* attr, size_t size) {
    return kernel::change(attr, [&](kernel::Attributes& a) {
        if (size == 0) return EINVAL;
        a.stacksize = size;
        return 0;
    });
}

int kernel_pthread_attr_setschedparam(pthread_attr_t* attr, const struct sched_param* param) {
    return kernel::change(attr, [&](kernel::Attributes& a) {
        if (param->sched_priority < 0 || param->sched_priority > kernel::PRIORITY_MAX) return EINVAL;
        a.priority = param->sched_priority;
        return 0;
    });
}

int kernel_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*), void* arg) {
    pthread_attr_t given;
    if (!attr) {
        kernel_pthread_attr_init(&given);
        attr = &given;
    }
    const kernel::Attributes a = kernel::read(attr);
    // Charged first, so a full heap fails with EAGAIN while there is nothing to undo.
    if (!kernel::heap_charge(a.stacksize)) return EAGAIN;
    pthread_attr_t host;
    pthread_attr_init(&host);
    pthread_attr_setstacksize(&host, kernel::HOST_STACK);
    pthread_attr_setdetachstate(&host, a.detachstate);
    // Counted before the thread exists: a short body could finish and subtract before
    // pthread_create returns, taking the count below zero.
    kernel::gAlive.fetch_add(1);
    auto* start = new kernel::Start{body, arg, a.stacksize};
    int rc = pthread_create(thread, &host, kernel::run, start);
    pthread_attr_destroy(&host);
    if (rc != 0) {
        // When creation fails run never starts, so start is still owned here and the count and
        // charge are undone. After a success run deletes it, and it must not be touched here.
        delete start;
        kernel::gAlive.fetch_sub(1);
        kernel::heap_release(a.stacksize);
    }
    return rc;
}
