// A picture of palette colours as PNG, for the waterfall inside an SVG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace skarvelctl::png {

// `pixels` holds height rows of width palette indexes, top row first;
// `palette` at most 256 colours as 0xRRGGBB.
std::string indexed(size_t width, size_t height, const std::vector<uint8_t>& pixels,
                    const std::vector<uint32_t>& palette);

}  // namespace skarvelctl::png
