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
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include "kernel_api.h"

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
#define sem_t kernel_sem_t
#define sem_init(s, p, v) kernel_sem_init(s, p, v)
#define sem_destroy(s) kernel_sem_destroy(s)
#define sem_post(s) kernel_sem_post(s)
#define sem_timedwait(s, t) kernel_sem_timedwait(s, t)
#define timer_create(c, e, t) kernel_timer_create(c, e, t)
#define timer_settime(t, f, v, o) kernel_timer_settime(t, f, v, o)
#define timer_delete(t) kernel_timer_delete(t)
#define clock_gettime(c, t) kernel_clock_gettime(c, t)
#define sleep(s) kernel_sleep(s)
#define usleep(u) kernel_usleep(u)
