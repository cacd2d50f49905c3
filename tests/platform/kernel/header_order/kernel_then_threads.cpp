// What the routing once broke: kernel.h before the standard thread and
// semaphore headers, in a source the routing is forced into.
#include "kernel.h"

#include <mqueue.h>
#include <semaphore.h>

#include <thread>

void* use(void*) {
    mqd_t q = mq_open("q", O_RDWR);
    return q == (mqd_t)-1 ? nullptr : malloc(1);
}
