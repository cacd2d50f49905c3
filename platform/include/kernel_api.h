// Declarations of the kernel's POSIX layer (see kernel.h). The platform
// implements these; the firmware reaches them through kernel.h's names.
#pragma once

#include <cstddef>
#include <cstdint>
#if __has_include(<mqueue.h>)
#include <mqueue.h>
#else
// The board's C library leaves message queues to the kernel.
#include <fcntl.h>
// Used only where the C library has no <mqueue.h>. Its fields keep the names, types and order of
// the record in kernel.h, so change both together.
struct mq_attr {
    long mq_flags;
    long mq_maxmsg;
    long mq_msgsize;
    long mq_curmsgs;
};
#endif
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

// Has no default values of its own: a local record is indeterminate until kernel_pthread_attr_init
// fills it, so call that before the setters.
struct kernel_pthread_attr_t {
    int priority;
    size_t stacksize;
    int detachstate;
};
// Kept apart from the C library's mqd_t, which may be another type. A failed open gives -1 cast to
// this type, so a NULL test alone misses it.
typedef struct KernelQueue* kernel_mqd_t;
// Copying this record copies only the pointer, so both copies name the same semaphore.
struct kernel_sem_t {
    struct KernelSemaphore* impl;
};

void* kernel_malloc(size_t size);
void* kernel_calloc(size_t count, size_t size);
void* kernel_realloc(void* ptr, size_t size);
void kernel_free(void* ptr);

int kernel_pthread_attr_init(kernel_pthread_attr_t* attr);
int kernel_pthread_attr_destroy(kernel_pthread_attr_t* attr);
int kernel_pthread_attr_setdetachstate(kernel_pthread_attr_t* attr, int state);
int kernel_pthread_attr_setstacksize(kernel_pthread_attr_t* attr, size_t size);
int kernel_pthread_attr_setschedparam(kernel_pthread_attr_t* attr, const struct sched_param* param);
// Failure is a positive error number, so test for non-zero, not for a negative result.
int kernel_pthread_create(pthread_t* thread, const kernel_pthread_attr_t* attr,
                          void* (*body)(void*), void* arg);

kernel_mqd_t kernel_mq_open(const char* name, int oflag, ...);
int kernel_mq_close(kernel_mqd_t q);
// The deadline is absolute, with tv_nsec below 1000000000: 50 ms after 2 s 980000000 ns is 3 s
// 30000000 ns.
int kernel_mq_timedsend(kernel_mqd_t q, const char* msg, size_t len, unsigned prio,
                        const struct timespec* abstime);
ssize_t kernel_mq_receive(kernel_mqd_t q, char* msg, size_t len, unsigned* prio);
ssize_t kernel_mq_timedreceive(kernel_mqd_t q, char* msg, size_t len, unsigned* prio,
                              const struct timespec* abstime);
int kernel_mq_getattr(kernel_mqd_t q, struct mq_attr* attr);
int kernel_mq_setattr(kernel_mqd_t q, const struct mq_attr* attr, struct mq_attr* old);

int kernel_sem_init(kernel_sem_t* sem, int pshared, unsigned value);
int kernel_sem_destroy(kernel_sem_t* sem);
int kernel_sem_post(kernel_sem_t* sem);
int kernel_sem_timedwait(kernel_sem_t* sem, const struct timespec* abstime);

int kernel_timer_create(clockid_t clock, struct sigevent* event, timer_t* timer);
int kernel_timer_settime(timer_t timer, int flags, const struct itimerspec* value,
                         struct itimerspec* old);
int kernel_timer_delete(timer_t timer);

int kernel_clock_gettime(clockid_t clock, struct timespec* now);
unsigned kernel_sleep(unsigned seconds);
int kernel_usleep(useconds_t usec);

// Hands the processor to the scheduler; never returns.
void BIOS_start(void);
