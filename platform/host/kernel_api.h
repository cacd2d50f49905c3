// The kernel's own names for the POSIX calls of kernel.h that the host's C
// library also defines. posix_routing.h sends the firmware's calls here;
// the platform implements them and tests call them by these names. Same
// contracts as in kernel.h, over the C library's types: the kernel keeps its
// own attributes inside the pthread_attr_t the caller provides.
#pragma once

#include "kernel.h"

void* kernel_malloc(size_t size);
void* kernel_calloc(size_t count, size_t size);
void* kernel_realloc(void* ptr, size_t size);
void kernel_free(void* ptr);

int kernel_pthread_attr_init(pthread_attr_t* attr);
int kernel_pthread_attr_destroy(pthread_attr_t* attr);
int kernel_pthread_attr_setdetachstate(pthread_attr_t* attr, int state);
int kernel_pthread_attr_setstacksize(pthread_attr_t* attr, size_t size);
int kernel_pthread_attr_setschedparam(pthread_attr_t* attr, const struct sched_param* param);
int kernel_pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*body)(void*), void* arg);

int kernel_timer_create(clockid_t clock, struct sigevent* event, timer_t* timer);
int kernel_timer_settime(timer_t timer, int flags, const struct itimerspec* value, struct itimerspec* old);
int kernel_timer_delete(timer_t timer);

int kernel_clock_gettime(clockid_t clock, struct timespec* now);
unsigned kernel_sleep(unsigned seconds);
int kernel_usleep(useconds_t usec);
