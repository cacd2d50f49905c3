// The C library's message queues, then the kernel's.
#include <mqueue.h>

#include "kernel.h"
