// Board event trace (--trace FILE): one JSON object per line.
#pragma once

namespace host {

void trace_open(const char* path);
bool trace_enabled();
// Writes {"t":<kernel ms>,"ev":"<ev>"<members>}; `members` is empty or
// starts with a comma, e.g. ",\"index\":0".
void trace(const char* ev, const char* members = "");

}  // namespace host
