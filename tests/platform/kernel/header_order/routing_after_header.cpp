// A source that includes the routing by hand, after a standard header.
#include <cstdio>

#include "platform/host/posix_routing.h"
