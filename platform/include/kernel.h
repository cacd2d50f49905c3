// The kernel's POSIX layer as the firmware calls it: threads, message queues,
// timers, the kernel clock, sleeps, the kernel heap and the kernel start.
// The firmware includes this header for all of them.
//
// Contexts. "Thread" is a thread made with pthread_create; "interrupt" is a
// GPIO callback (the GPIO driver's interrupt thread); "clock" is a timer
// handler (the kernel clock's expiry context, one handler at a time).
// Interrupt and clock code MUST NOT block, allocate or print (Report); a
// port SHOULD catch an allocation there as a fault (this host aborts with
// "kernel fault: heap used from interrupt or clock context").
//
// Time. Every sleep, timed wait and timer period runs on one kernel clock
// with a 1 ms tick. An absolute time-out (struct timespec) is kernel time as
// clock_gettime gives it, whatever clock id is named. On this host the clock
// may run faster than real time (sweepnode --time-scale).
//
// Results follow POSIX unless stated: 0 (or a count) on success; -1 with
// errno set, or for the pthread_attr_* and pthread_create calls the error
// number itself.
//
// Calls the C library declares, as the kernel provides them:
//
//   malloc, calloc, realloc, free: the one kernel heap of 32768 bytes
//     (8-byte aligned, 8 bytes of overhead a block), shared with the thread
//     stacks and the queues' storage. Never block. NULL when the heap cannot
//     hold the block; realloc allocates anew and copies, so both blocks are
//     held for a moment, and on failure the old block stays; realloc to 0
//     bytes frees the block and gives NULL. Threads only.
//   pthread_attr_init, pthread_attr_destroy, pthread_attr_setdetachstate,
//   pthread_attr_setstacksize, pthread_attr_setschedparam: an attribute
//     record for pthread_create. Priorities 0 (idle) to 15, higher pre-empts
//     lower; EINVAL outside that, for a stack size of 0 and for a detach
//     state other than PTHREAD_CREATE_DETACHED or _JOINABLE. Defaults:
//     priority 1, 1024-byte stack, joinable. Never block.
//   pthread_create: starts `body(arg)` at once; the requested stack is taken
//     from the kernel heap while the thread lives. EAGAIN when the heap
//     cannot hold it. Threads only (and main before BIOS_start). A thread
//     ends when its body returns.
//   timer_create, timer_settime, timer_delete: periodic or one-shot timers.
//     Only SIGEV_THREAD notification: the handler runs in clock context, one
//     handler at a time, never two at once. timer_settime with a
//     zero it_value disarms. After timer_delete returns, that handler is not
//     running and never runs again (deleting from inside one's own handler
//     is allowed). EINVAL for an unknown timer.
//   clock_gettime: kernel time since start-up, any clock id; never blocks,
//     any context.
//   sleep, usleep: block the calling thread for that much kernel time (a
//     sleep of 0 returns at once). Threads only.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stddef.h>
#include <stdlib.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#if defined(_MQUEUE_H)
#error "the C library's <mqueue.h> came before kernel.h: the node's message queues are the kernel's (mqd_t a handle, NULL while closed), declared here; include kernel.h and not <mqueue.h>"
#endif
// kernel.h stands in for <mqueue.h>: a later `#include <mqueue.h>` of the
// host's C library adds nothing.
#define _MQUEUE_H 1

// --- Message queues: in the kernel, by name, for the life of the program ---

// A message queue descriptor; NULL is never a descriptor.
typedef struct KernelQueue* mqd_t;

struct mq_attr {
    long mq_flags;    // O_NONBLOCK or 0
    long mq_maxmsg;   // elements the queue holds
    long mq_msgsize;  // bytes an element holds at most
    long mq_curmsgs;  // elements queued now (mq_getattr)
};

// Opens the queue `name` for this program, creating it with
// O_CREAT and the fourth argument, a `struct mq_attr*` (the third, a mode,
// is ignored): its storage, maxmsg * msgsize bytes, is charged to the kernel
// heap once. Every open gives a descriptor of its own on the same queue;
// queues are never removed, and what is queued stays there across a close
// and the next open.
//   oflag: O_CREAT (O_EXCL: fail if it exists), O_NONBLOCK; O_RDWR and the
//          other access modes are not checked.
//   returns the descriptor, or (mqd_t)-1 with errno ENOENT (no such queue,
//          no O_CREAT), EEXIST (O_EXCL), EINVAL (no or a bad mq_attr) or
//          ENOMEM (the heap cannot hold its storage).
// Never blocks. Threads only (it may allocate).
mqd_t mq_open(const char* name, int oflag, ...);

// Closes `q`: every call waiting on it returns -1 with EBADF, and so does
// every later call with it. The queue and its elements stay.
//   returns 0, or -1 with EBADF when `q` is not open.
// Never blocks. Threads only.
int mq_close(mqd_t q);

// Queues `len` bytes of `msg` behind the elements of priority `prio` and
// above (higher priorities are received first, equal ones in order). Waits
// for room until `abstime` (absolute kernel time); an `abstime` already
// past makes it a send that never waits.
//   returns 0, or -1 with errno ETIMEDOUT (full at the deadline), EAGAIN
//          (full, O_NONBLOCK), EMSGSIZE (len > msgsize) or EBADF (not open,
//          or closed while waiting).
// Any context when it cannot wait (a past `abstime`): interrupt and clock
// code MUST only post that way.
int mq_timedsend(mqd_t q, const char* msg, size_t len, unsigned prio, const struct timespec* abstime);

// Takes the first element into `msg` (`len` at least the queue's msgsize),
// its priority into `prio` when not NULL. mq_receive waits for ever;
// mq_timedreceive until `abstime` (absolute kernel time, a past one: no wait).
//   returns the element's length, or -1 with errno ETIMEDOUT, EAGAIN
//          (empty, O_NONBLOCK), EMSGSIZE (len too small) or EBADF (not
//          open, or closed while waiting).
// Threads only.
ssize_t mq_receive(mqd_t q, char* msg, size_t len, unsigned* prio);
ssize_t mq_timedreceive(mqd_t q, char* msg, size_t len, unsigned* prio, const struct timespec* abstime);

// The queue's settings and its current number of elements; mq_setattr sets
// only O_NONBLOCK of this descriptor (the old settings into `old` when not NULL).
//   returns 0, or -1 with EBADF.
// Never block. Threads only.
int mq_getattr(mqd_t q, struct mq_attr* attr);
int mq_setattr(mqd_t q, const struct mq_attr* attr, struct mq_attr* old);

// --- The kernel start ---

// Hands the processor to the scheduler: the threads created before it run,
// and the caller never continues. Called once, by main.
[[noreturn]] void BIOS_start(void);
