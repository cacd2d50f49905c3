// Thread creation with the node's attributes, and the halt.
#include "node/threads.h"

// Packs a thread's priority and stack size into a temporary attribute object for pthread_create,
// and parks halted threads in an endless sleep.
int CreateDetachedThread(const NodeThread& attrs, void* (*body)(void*), void* arg, pthread_t* thread) {
    pthread_t created;
    pthread_attr_t pAttrs;
    struct sched_param priParam;
    pthread_attr_init(&pAttrs);
    priParam.sched_priority = attrs.priority;
    int retc = pthread_attr_setdetachstate(&pAttrs, PTHREAD_CREATE_DETACHED);
    retc |= pthread_attr_setschedparam(&pAttrs, &priParam);
    retc |= pthread_attr_setstacksize(&pAttrs, attrs.stackSize);
    // pthread_create must store the handle somewhere, even when the caller wants none.
    if (retc == 0) retc = pthread_create(thread != NULL ? thread : &created, &pAttrs, body, arg);
    pthread_attr_destroy(&pAttrs);
    return retc;
}

void halt_forever(void) {
    for (;;) sleep(3600);
}
