// The kernel's POSIX layer as the firmware sees it: threads, message queues,
// timers, the kernel clock, sleeps and the kernel heap.
//
// The firmware calls these by their POSIX names. On this port the names are
// routed to the kernel below (kernel_*), so the firmware gets the board's
// semantics (32 KB heap, small stacks, scaled clock) while the host libraries
// keep the host's own. Include this header after any standard header.
#pragma once

#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mqueue.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

struct kernel_pthread_attr_t {
    int priority;
    size_t stacksize;
    int detachstate;
};
typedef struct KernelQueue* kernel_mqd_t;

void* kernel_malloc(size_t size);
void* kernel_calloc(size_t count, size_t size);
void* kernel_realloc(void* ptr, size_t size);
void kernel_free(void* ptr);

int kernel_pthread_attr_init(kernel_pthread_attr_t* attr);
int kernel_pthread_attr_destroy(kernel_pthread_attr_t* attr);
int kernel_pthread_attr_setdetachstate(kernel_pthread_attr_t* attr, int state);
int kernel_pthread_attr_setstacksize(kernel_pthread_attr_t* attr, size_t size);
int kernel_pthread_attr_setschedparam(kernel_pthread_attr_t* attr, const struct sched_param* param);
int kernel_pthread_create(pthread_t* thread, const kernel_pthread_attr_t* attr,
                          void* (*body)(void*), void* arg);

kernel_mqd_t kernel_mq_open(const char* name, int oflag, ...);
int kernel_mq_close(kernel_mqd_t q);
int kernel_mq_timedsend(kernel_mqd_t q, const char* msg, size_t len, unsigned prio,
                        const struct timespec* abstime);
ssize_t kernel_mq_receive(kernel_mqd_t q, char* msg, size_t len, unsigned* prio);
ssize_t kernel_mq_timedreceive(kernel_mqd_t q, char* msg, size_t len, unsigned* prio,
                              const struct timespec* abstime);
int kernel_mq_getattr(kernel_mqd_t q, struct mq_attr* attr);
int kernel_mq_setattr(kernel_mqd_t q, const struct mq_attr* attr, struct mq_attr* old);

int kernel_timer_create(clockid_t clock, struct sigevent* event, timer_t* timer);
int kernel_timer_settime(timer_t timer, int flags, const struct itimerspec* value,
                         struct itimerspec* old);
int kernel_timer_delete(timer_t timer);

int kernel_clock_gettime(clockid_t clock, struct timespec* now);
unsigned kernel_sleep(unsigned seconds);
int kernel_usleep(useconds_t usec);

// Hands the processor to the scheduler; never returns.
void BIOS_start(void);

#define malloc(n) kernel_malloc(n)
#define calloc(n, s) kernel_calloc(n, s)
#define realloc(p, n) kernel_realloc(p, n)
#define free(p) kernel_free(p)
#define pthread_attr_t kernel_pthread_attr_t
#define pthread_attr_init(a) kernel_pthread_attr_init(a)
#define pthread_attr_destroy(a) kernel_pthread_attr_destroy(a)
#define pthread_attr_setdetachstate(a, s) kernel_pthread_attr_setdetachstate(a, s)
#define pthread_attr_setstacksize(a, s) kernel_pthread_attr_setstacksize(a, s)
#define pthread_attr_setschedparam(a, p) kernel_pthread_attr_setschedparam(a, p)
#define pthread_create(t, a, b, g) kernel_pthread_create(t, a, b, g)
#define mqd_t kernel_mqd_t
#define mq_open kernel_mq_open
#define mq_close(q) kernel_mq_close(q)
#define mq_timedsend(q, m, l, p, t) kernel_mq_timedsend(q, m, l, p, t)
#define mq_receive(q, m, l, p) kernel_mq_receive(q, m, l, p)
#define mq_timedreceive(q, m, l, p, t) kernel_mq_timedreceive(q, m, l, p, t)
#define mq_getattr(q, a) kernel_mq_getattr(q, a)
#define mq_setattr(q, a, o) kernel_mq_setattr(q, a, o)
#define timer_create(c, e, t) kernel_timer_create(c, e, t)
#define timer_settime(t, f, v, o) kernel_timer_settime(t, f, v, o)
#define timer_delete(t) kernel_timer_delete(t)
#define clock_gettime(c, t) kernel_clock_gettime(c, t)
#define sleep(s) kernel_sleep(s)
#define usleep(u) kernel_usleep(u)
