// A source that includes the routing by hand, after a standard header.
#include <cstdio>

#include "posix_routing.h"
