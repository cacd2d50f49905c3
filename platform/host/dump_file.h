// The files the host writes beside the console (--trace, --vcd). A full disk
// must neither pass unnoticed nor stop the node: the file ends where the
// fault came, and standard error says so once.
#pragma once

#include <cstddef>
#include <string>

namespace host {

// Writes all `size` bytes through short writes and signals; false, with
// errno set, when the file takes no more.
bool write_whole(int fd, const char* bytes, size_t size);

// After a failed write_whole: closes `fd` and prints "sweepnode: cannot write
// WHAT 'PATH' any further: REASON; it ends here".
void end_dump_file(int fd, const char* what, const std::string& path);

}  // namespace host
