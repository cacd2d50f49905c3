// Shared by the fuzz targets that read text outside the firmware: a broken
// rule stops the run with the rule's name, and what counts as inert on a
// terminal.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz_tool {

inline void check(bool holds, const char* rule) {
    if (holds) return;
    std::fprintf(stderr, "broken: %s\n", rule);
    std::abort();
}

// Where the well-formed UTF-8 sequence of two or more bytes at `at` ends,
// with its code point in *cp; `at` when none starts there.
inline size_t utf8_end(const std::string& text, size_t at, char32_t* cp) {
    static const char32_t LEAST[] = {0, 0, 0x80, 0x800, 0x10000};
    const unsigned char lead = (unsigned char)text[at];
    const size_t n = lead >= 0xF8 ? 0 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (n == 0 || at + n > text.size()) return at;
    char32_t c = lead & (0x7F >> n);
    for (size_t i = 1; i < n; i++) {
        const unsigned char next = (unsigned char)text[at + i];
        if ((next & 0xC0) != 0x80) return at;
        c = c << 6 | (next & 0x3F);
    }
    if (c < LEAST[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return at;
    *cp = c;
    return at + n;
}

// True when no byte of `text` makes a terminal act: no C0 control but tab,
// line feed and carriage return, no DEL, no C1 control, alone or in UTF-8.
inline bool inert(const std::string& text) {
    for (size_t at = 0; at < text.size();) {
        char32_t cp = 0;
        const size_t end = utf8_end(text, at, &cp);
        if (end != at) {
            if (cp <= 0x9F) return false;
            at = end;
            continue;
        }
        const unsigned char b = (unsigned char)text[at++];
        if ((b < 0x20 && b != '\t' && b != '\n' && b != '\r') || b == 0x7F || (b >= 0x80 && b <= 0x9F)) return false;
    }
    return true;
}

}  // namespace fuzz_tool
