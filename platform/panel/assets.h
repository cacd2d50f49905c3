// The page's files, built into the program from platform/panel/page/.
#pragma once

#include <cstddef>

namespace panel {

struct Asset {
    const char* path;  // as requested, e.g. "/panel.js"
    const char* type;  // its Content-Type
    const unsigned char* bytes;
    size_t size;
};

extern const Asset ASSETS[];
extern const size_t ASSET_COUNT;

}  // namespace panel
