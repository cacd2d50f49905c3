/*
 * Pushes a buffer out until nothing is left; after a failure the closing message is built from
 * errno, which must survive between the two calls.
 */
#include "platform/host/dump_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace host {

bool write_whole(int fd, const char* bytes, size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno, so a reason is supplied.
            if (n == 0) errno = ENOSPC;
            return false;
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

void end_dump_file(int fd, const char* what, const std::string& path) {
    // Saved first, as close may overwrite it.
    const int reason = errno;
    close(fd);
    std::fprintf(stderr, "sweepnode: cannot write %s '%s' any further: %s; it ends here\n", what, path.c_str(),
                 std::strerror(reason));
}

}  // namespace host
