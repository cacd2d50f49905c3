// Well-formed UTF-8, as the console passes it through: what lets a text's
// letters reach a terminal whole while lone bytes are shown escaped. The
// back-end tool escapes what a node sends by the same rule.
#pragma once

#include <cstddef>

// Bytes of the well-formed UTF-8 sequence of two or more bytes at `at`, 0
// when none starts there; `room` bytes follow at most.
inline size_t utf8_sequence(const unsigned char* at, size_t room) {
    unsigned char lo = 0x80, hi = 0xBF;  // the second byte's range
    size_t n;
    if (at[0] >= 0xC2 && at[0] <= 0xDF) {
        n = 2;
    } else if (at[0] >= 0xE0 && at[0] <= 0xEF) {
        n = 3;
        if (at[0] == 0xE0) lo = 0xA0;  // no overlong form
        if (at[0] == 0xED) hi = 0x9F;  // no surrogate
    } else if (at[0] >= 0xF0 && at[0] <= 0xF4) {
        n = 4;
        if (at[0] == 0xF0) lo = 0x90;  // no overlong form
        if (at[0] == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (room < n) return 0;
    for (size_t i = 1; i < n; i++, lo = 0x80, hi = 0xBF) {
        if (at[i] < lo || at[i] > hi) return 0;
    }
    return n;
}
