// POSIX routing: the firmware's calls to the kernel's POSIX layer reach the
// kernel of this port, not the host's C library.
//
// What: malloc, calloc, realloc and free, the pthread_attr_* calls and
// pthread_create, timer_create/settime/delete, clock_gettime, sleep and
// usleep become the kernel_* calls of kernel_api.h. Only these call names
// are renamed; every type stays the C library's (the kernel keeps its
// attributes inside the pthread_attr_t), and the message queue calls need no
// renaming: kernel.h declares them as the kernel's own.
// Why: the firmware must get the board's semantics (a 32 KB heap shared with
// the thread stacks, 4096-byte stacks and priorities 0-15, the scaled kernel
// clock) while the host libraries under the platform (libstdc++,
// libmosquitto) keep the host's own.
// How: the build forces this header in front of every firmware source
// (-include, firmware modules only, CMakeLists.txt); no firmware file
// includes it. Tests call the kernel_* names themselves.
// Getting it wrong: a firmware source compiled without it uses the host's
// heap and threads. It builds, then fails at run time: a block freed on the
// other heap aborts ("kernel fault: free or realloc of a block not from the
// kernel heap", or the C library's "free(): invalid pointer"), and a thread
// start is refused for its 4096-byte stack, which halts the node before its
// console opens. Included after another header, it stops the build here.
#pragma once

#if defined(_FEATURES_H) || defined(_GLIBCXX_RELEASE)
#error "posix_routing.h came after another header: the build puts it before everything in a firmware source (-include); a source must not include it"
#endif

// Every declaration of a routed name is seen before the names are routed.
#include "kernel.h"
#include "platform/host/kernel_api.h"

#define malloc(size) kernel_malloc(size)
#define calloc(count, size) kernel_calloc(count, size)
#define realloc(ptr, size) kernel_realloc(ptr, size)
#define free(ptr) kernel_free(ptr)
#define pthread_attr_init(attr) kernel_pthread_attr_init(attr)
#define pthread_attr_destroy(attr) kernel_pthread_attr_destroy(attr)
#define pthread_attr_setdetachstate(attr, state) kernel_pthread_attr_setdetachstate(attr, state)
#define pthread_attr_setstacksize(attr, size) kernel_pthread_attr_setstacksize(attr, size)
#define pthread_attr_setschedparam(attr, param) kernel_pthread_attr_setschedparam(attr, param)
#define pthread_create(thread, attr, body, arg) kernel_pthread_create(thread, attr, body, arg)
#define timer_create(clock, event, timer) kernel_timer_create(clock, event, timer)
#define timer_settime(timer, flags, value, old) kernel_timer_settime(timer, flags, value, old)
#define timer_delete(timer) kernel_timer_delete(timer)
#define clock_gettime(clock, now) kernel_clock_gettime(clock, now)
#define sleep(seconds) kernel_sleep(seconds)
#define usleep(usec) kernel_usleep(usec)
