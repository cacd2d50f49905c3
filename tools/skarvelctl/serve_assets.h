// The page of skarvelctl serve, built into the program from page/.
#pragma once

#include "platform/panel/assets.h"

namespace panel {

extern const Asset SERVE_ASSETS[];
extern const size_t SERVE_ASSET_COUNT;

}  // namespace panel
