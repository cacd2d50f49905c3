// Bytes as base64 (RFC 4648, padded), for text that must carry any bytes:
// the panel's push channel and the pictures inside skarvelctl's SVGs.
#pragma once

#include <string>
#include <string_view>

namespace base64 {

std::string encode(std::string_view bytes);

}  // namespace base64
