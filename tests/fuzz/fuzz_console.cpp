// GetCmd and TrimSpace over arbitrary bytes typed on the console. The first
// byte is the line buffer's capacity; the rest is typed, with a carriage
// return after it so that the last call ends. Each call is compared with the
// line discipline it promises: result, stored line and echo, byte for byte.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"

namespace {

// What one GetCmd call does to `typed` from `at`; `at` moves past what it reads.
struct Line {
    int result;
    std::string stored;
    std::string echo;
};

Line expected_line(const std::string& typed, size_t* at, unsigned int capacity) {
    Line l = {0, "", ""};
    for (char c = typed[(*at)++];; c = typed[(*at)++]) {
        if (capacity <= l.stored.size()) {
            l.result = -1;
            return l;
        }
        if (c == '\r' || c == '\n') {
            l.echo += c;
            l.result = (int)l.stored.size();
            return l;
        }
        if (c == '\b') {
            l.echo += "\b ";
            if (l.stored.empty()) {
                l.echo += '\a';
            } else {
                l.echo += '\b';
                l.stored.pop_back();
            }
        } else {
            l.echo += c;
            l.stored += c;
        }
    }
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// TrimSpace on `text` (cut at its first NUL, as a string is) in a buffer of
// exactly its size.
void check_trim(const std::string& text) {
    const std::string line = text.c_str();
    std::unique_ptr<char[]> buffer(new char[line.size() + 1]);
    memcpy(buffer.get(), line.c_str(), line.size() + 1);
    const std::string want = trimmed(line);
    fuzz::check(TrimSpace(buffer.get()) == (int)want.size(), "TrimSpace returns the new length");
    fuzz::check(want == buffer.get(), "TrimSpace strips the spaces at both ends only");
}

void check_lines(const std::string& typed, unsigned int capacity) {
    host::uart_feed_input(typed);
    size_t at = 0;
    while (at < typed.size()) {
        const Line want = expected_line(typed, &at, capacity);
        std::unique_ptr<char[]> buffer(new char[capacity]);
        const int result = GetCmd(buffer.get(), capacity);
        fuzz::check(result == want.result, "GetCmd's result");
        fuzz::check(fuzz::console() == want.echo, "GetCmd's echo");
        if (result < 0) continue;
        fuzz::check(std::string(buffer.get(), (size_t)result + 1) == want.stored + '\0', "GetCmd's line");
        check_trim(buffer.get());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::open_console();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size == 0) return 0;
    fuzz::HeapLevel level;
    const std::string typed((const char*)bytes + 1, size - 1);
    check_lines(typed + '\r', bytes[0]);
    check_trim(typed);
    return 0;
}
