// Board event trace (--trace FILE): one JSON object per line.
#pragma once

namespace host {

// Opens FILE and starts watching the board's events; false when the file
// cannot be written.
bool trace_open(const char* path);
bool trace_enabled();

}  // namespace host
