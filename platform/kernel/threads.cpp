// Firmware threads: the target's attributes, host threads underneath. The
// requested stack is charged to the kernel heap while the thread lives; the
// host stack is large enough for host libraries and sanitizers.
#include <atomic>
#include <cerrno>

#include "host/kernel_host.h"
#include "kernel/kernel_internal.h"
#include "kernel_api.h"

namespace kernel {
namespace {

constexpr size_t HOST_STACK = 1u << 20;
constexpr int PRIORITY_MAX = 15;
constexpr size_t DEFAULT_STACK = 1024;

std::atomic<int> gAlive{0};

struct Start {
    void* (*body)(void*);
    void* arg;
    size_t stack;
};

void* run(void* p) {
    Start start = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    start.body(start.arg);
    heap_release(start.stack);
    gAlive.fetch_sub(1);
    return nullptr;
}

}  // namespace

int threads_alive() { return gAlive.load(); }

}  // namespace kernel

int kernel_pthread_attr_init(kernel_pthread_attr_t* attr) {
    *attr = {1, kernel::DEFAULT_STACK, PTHREAD_CREATE_JOINABLE};
    return 0;
}

int kernel_pthread_attr_destroy(kernel_pthread_attr_t*) { return 0; }

int kernel_pthread_attr_setdetachstate(kernel_pthread_attr_t* attr, int state) {
    if (state != PTHREAD_CREATE_DETACHED && state != PTHREAD_CREATE_JOINABLE) return EINVAL;
    attr->detachstate = state;
    return 0;
}

int kernel_pthread_attr_setstacksize(kernel_pthread_attr_t* attr, size_t size) {
    if (size == 0) return EINVAL;
    attr->stacksize = size;
    return 0;
}

int kernel_pthread_attr_setschedparam(kernel_pthread_attr_t* attr, const struct sched_param* param) {
    if (param->sched_priority < 0 || param->sched_priority > kernel::PRIORITY_MAX) return EINVAL;
    attr->priority = param->sched_priority;
    return 0;
}

int kernel_pthread_create(pthread_t* thread, const kernel_pthread_attr_t* attr,
                          void* (*body)(void*), void* arg) {
    kernel_pthread_attr_t a;
    if (attr) {
        a = *attr;
    } else {
        kernel_pthread_attr_init(&a);
    }
    if (!kernel::heap_charge(a.stacksize)) return EAGAIN;
    pthread_attr_t host;
    pthread_attr_init(&host);
    pthread_attr_setstacksize(&host, kernel::HOST_STACK);
    pthread_attr_setdetachstate(&host, a.detachstate);
    kernel::gAlive.fetch_add(1);
    auto* start = new kernel::Start{body, arg, a.stacksize};
    int rc = pthread_create(thread, &host, kernel::run, start);
    pthread_attr_destroy(&host);
    if (rc != 0) {
        delete start;
        kernel::gAlive.fetch_sub(1);
        kernel::heap_release(a.stacksize);
    }
    return rc;
}
