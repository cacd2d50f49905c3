// The kernel clock, sleeps, timers on one clock thread, contexts and faults.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

#include "platform/host/kernel_api.h"
#include "platform/host/kernel_host.h"
#include "platform/kernel/kernel_internal.h"

namespace kernel {
namespace {

using Steady = std::chrono::steady_clock;

// Set rarely (at power-on, by tests), read all the time: each setting is a
// record of its own, published whole, and kept (a reader may still use it).
struct Clock {
    // Host moment at which this record took effect; kernel time is counted from here.
    Steady::time_point base;
    uint64_t offsetUs;
    double scale;
};

// The first caller fixes the zero of kernel time, because the starting record is built on first
// use. Readers take the pointer without a lock.
std::atomic<const Clock*>& clock() {
    static const Clock start{Steady::now(), 0, 1.0};
    static std::atomic<const Clock*> c{&start};
    return c;
}

// One flag per thread, so marking the clock thread leaves the others unaffected.
thread_local bool tInterrupt = false;

// Offset plus the host time since `base`, stretched by the scale. With offset 2,000,000, scale 10
// and 500 host microseconds elapsed, the result is 2,005,000.
uint64_t clock_now_us(const Clock& c) {
    auto real = std::chrono::duration<double, std::micro>(Steady::now() - c.base).count();
    return c.offsetUs + static_cast<uint64_t>(real * c.scale);
}

}  // namespace

uint64_t now_us() { return clock_now_us(*clock().load(std::memory_order_acquire)); }

// The new record starts at the present kernel time, so a change of speed does not make the clock
// jump. A scale of zero or below counts as 1.0.
void set_time_scale(double scale) {
    static std::mutex setting;
    static std::deque<Clock>& settings = *new std::deque<Clock>;  // threads outlive main
    std::lock_guard<std::mutex> g(setting);
    // push_back on a deque leaves the existing elements where they are, so a pointer that a reader
    // already loaded stays valid.
    settings.push_back({Steady::now(), now_us(), scale > 0 ? scale : 1.0});
    clock().store(&settings.back(), std::memory_order_release);
}

double time_scale() { return clock().load(std::memory_order_acquire)->scale; }

// Converts the kernel time still to go into host time: 5,000 us ahead at scale 10 is 500 host
// microseconds. A time already reached gives the present moment. Rounding up keeps a waiter from
// waking a fraction early and looping again.
Steady::time_point real_deadline(uint64_t us) {
    uint64_t now = now_us();
    double realUs = us > now ? static_cast<double>(us - now) / time_scale() : 0.0;
    return Steady::now() + std::chrono::microseconds(static_cast<int64_t>(std::ceil(realUs)));
}

// Never ends before its time, however fast the clock runs.
void sleep_until_us(uint64_t us) {
    while (now_us() < us) std::this_thread::sleep_until(real_deadline(us));
}

// The hook runs before the clock is read, so time spent in it does not shorten the sleep.
void sleep_us(uint64_t us) {
    before_wait();
    sleep_until_us(now_us() + us);
}

namespace {

std::atomic<void (*)()> gBeforeWait{nullptr};
std::atomic<void (*)()> gHandlerStarts{nullptr};

}  // namespace

void set_before_wait(void (*hook)()) { gBeforeWait.store(hook); }

void set_handler_starts(void (*hook)()) { gHandlerStarts.store(hook); }

// The clock thread calls this just before each timer handler, with the timer lock released.
// Without a hook it does nothing.
void handler_starts() {
    if (auto hook = gHandlerStarts.load(std::memory_order_acquire)) hook();
}

void before_wait() {
    // The interrupt and clock contexts owe nothing and may not block.
    if (tInterrupt) return;
    if (auto hook = gBeforeWait.load(std::memory_order_acquire)) hook();
}

void enter_interrupt_context() { tInterrupt = true; }
bool in_interrupt_context() { return tInterrupt; }

// Does not return, so callers such as the heap's checks need no error path after it.
void fault(const char* what) {
    std::fprintf(stderr, "kernel fault: %s\n", what);
    std::abort();
}

// Drops the part below a microsecond: 2 s and 1,500 ns give 2,000,001. Negative seconds give 0,
// which as a deadline has already passed.
uint64_t timespec_us(const struct timespec& t) {
    if (t.tv_sec < 0) return 0;
    return static_cast<uint64_t>(t.tv_sec) * 1000000u + static_cast<uint64_t>(t.tv_nsec) / 1000u;
}

namespace {

// Timers: every handler runs on the one clock thread, one at a time.
struct Timer {
    void (*handler)(sigval) = nullptr;
    sigval value{};
    uint64_t dueUs = 0;
    uint64_t intervalUs = 0;
    bool armed = false;
};

// `lock` guards the list and the timers in it. A timer_t is the address of an element, which a
// std::list keeps fixed until that element is erased. `running` is set while a handler is being
// called without the lock, so that a delete can wait for it.
struct Timers {
    std::mutex lock;
    std::condition_variable changed;
    std::list<Timer> all;
    Timer* running = nullptr;
    std::thread::id clockThread;
    bool started = false;
};

// Never destroyed: the clock thread waits on it for ever, even during exit.
Timers& timers() {
    static Timers* t = new Timers;
    return *t;
}

// Needs the lock held. Between equal due times the timer created first wins, because only a
// strictly earlier one replaces it.
Timer* next_due(Timers& t) {
    Timer* next = nullptr;
    for (Timer& timer : t.all)
        if (timer.armed && (!next || timer.dueUs < next->dueUs)) next = &timer;
    return next;
}

void clock_thread() {
    enter_interrupt_context();
    Timers& t = timers();
    std::unique_lock<std::mutex> g(t.lock);
    for (;;) {
        Timer* next = next_due(t);
        if (!next) {
            t.changed.wait(g);
            continue;
        }
        if (now_us() < next->dueUs) {
            // After any wake the search starts afresh: the timer may have been changed or deleted
            // meanwhile, so `next` must not be used again.
            t.changed.wait_until(g, real_deadline(next->dueUs));
            continue;
        }
        // The next due time counts from the last one, not from now, so a late call causes no
        // drift. With due 5,000, interval 1,000 and the clock at 7,500, the calls for 6,000 and
        // 7,000 follow at once. Updating before the call also lets the handler set its own timer
        // again without being overwritten.
        next->dueUs += next->intervalUs;
        next->armed = next->intervalUs != 0;
        t.running = next;
        // Copied under the lock, because once it is released the handler may delete its own timer;
        // `next` is not dereferenced after that.
        auto handler = next->handler;
        sigval value = next->value;
        g.unlock();
        handler_starts();
        handler(value);
        g.lock();
        t.running = nullptr;
        // Wakes a kernel_timer_delete that is waiting for this handler to return.
        t.changed.notify_all();
    }
}

// Called with the lock held. The new thread blocks on that lock first, so `clockThread` is set
// before any handler can run.
void start_clock_thread(Timers& t) {
    if (t.started) return;
    t.started = true;
    std::thread th(clock_thread);
    t.clockThread = th.get_id();
    th.detach();
}

// Compares addresses without dereferencing `id`, so an unknown one yields nullptr and the callers
// report EINVAL.
Timer* find(Timers& t, timer_t id) {
    for (Timer& timer : t.all)
        if (&timer == id) return &timer;
    return nullptr;
}

}  // namespace

int timers_alive() {
    Timers& t = timers();
    std::lock_guard<std::mutex> g(t.lock);
    return static_cast<int>(t.all.size());
}

}  // namespace kernel

// The clock id is ignored: there is one kernel clock. 1,234,567 us becomes 1 s and 234,567,000 ns.
int kernel_clock_gettime(clockid_t, struct timespec* now) {
    uint64_t us = kernel::now_us();
    now->tv_sec = static_cast<time_t>(us / 1000000u);
    now->tv_nsec = static_cast<long>((us % 1000000u) * 1000u);
    return 0;
}

unsigned kernel_sleep(unsigned seconds) {
    kernel::sleep_us(static_cast<uint64_t>(seconds) * 1000000u);
    return 0;
}

int kernel_usleep(useconds_t usec) {
    kernel::sleep_us(usec);
    return 0;
}

int kernel_timer_create(clockid_t, struct sigevent* event, timer_t* timer) {
    if (!event || !timer || event->sigev_notify != SIGEV_THREAD || !event->sigev_notify_function) {
        errno = EINVAL;
        return -1;
    }
    kernel::Timers& t = kernel::timers();
    std::lock_guard<std::mutex> g(t.lock);
    kernel::start_clock_thread(t);
    // Starts disarmed, so the clock thread need not be woken until kernel_timer_settime arms it.
    kernel::Timer& created = t.all.emplace_back();
    created.handler = event->sigev_notify_function;
    created.value = event->sigev_value;
    *timer = &created;
    return 0;
}

int kernel_timer_settime(timer_t timer, int flags, const struct itimerspec* value,
                         struct itimerspec* old) {
    kernel::Timers& t = kernel::timers();
    std::lock_guard<std::mutex> g(t.lock);
    kernel::Timer* found = kernel::find(t, timer);
    if (!found || !value) {
        errno = EINVAL;
        return -1;
    }
    if (old) *old = {};
    uint64_t first = kernel::timespec_us(value->it_value);
    found->intervalUs = kernel::timespec_us(value->it_interval);
    // With TIMER_ABSTIME the value is itself a kernel time; otherwise it counts from now.
    found->dueUs = (flags & TIMER_ABSTIME) ? first : kernel::now_us() + first;
    // A first time of zero disarms the timer, whatever the interval.
    found->armed = first != 0;
    // The clock thread may be asleep until a later deadline, or without one, and has to choose
    // again.
    t.changed.notify_all();
    return 0;
}

int kernel_timer_delete(timer_t timer) {
    kernel::Timers& t = kernel::timers();
    std::unique_lock<std::mutex> g(t.lock);
    kernel::Timer* found = kernel::find(t, timer);
    if (!found) {
        errno = EINVAL;
        return -1;
    }
    // Disarmed first, so the clock thread does not pick it again while the lock is released below.
    found->armed = false;
    // No call of the handler may follow: wait out one that is under way.
    if (t.running == found && std::this_thread::get_id() != t.clockThread) {
        // The hook is called without the lock, which the clock thread needs to finish its round. A
        // handler deleting its own timer skips this wait, as it would be waiting for itself.
        g.unlock();
        kernel::before_wait();
        g.lock();
        t.changed.wait(g, [&] { return t.running != found; });
    }
    t.all.remove_if([&](const kernel::Timer& x) { return &x == found; });
    t.changed.notify_all();
    return 0;
}

void BIOS_start(void) {
    // Never returns; the loop starts another sleep each time one runs out.
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}
