// Bytes as base64 (RFC 4648, padded), for text that must carry any bytes:
// the panel's push channel and the pictures inside skarvelctl's SVGs, and
// back for those who read them.
#pragma once

#include <string>
#include <string_view>

namespace base64 {

std::string encode(std::string_view bytes);
// Skips what is not a digit (padding, line breaks); bits short of a byte at
// the end are dropped.
std::string decode(std::string_view text);

}  // namespace base64
