// The support's one use of JSON: documents read as skarvelctl reads them,
// through the tool's reader (skarvel_json).
#pragma once

#include <string>

#include "json.h"

namespace e2e {

// `text` as skarvelctl reads a document; a test failure, and an empty value,
// when it is not JSON.
skarvelctl::json::Value parse_json(const std::string& text);

}  // namespace e2e
