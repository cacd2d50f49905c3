/*
 * Wraps the tool's parser so that bad JSON is recorded as a non-fatal failure and the caller
 * continues.
 */
#include "tests/support/json_reader.h"

#include <gtest/gtest.h>

namespace e2e {

skarvelctl::json::Value parse_json(const std::string& text) {
    std::string error;
    std::optional<skarvelctl::json::Value> v = skarvelctl::json::parse(text, &error);
    if (!v) ADD_FAILURE() << error << "\n" << text;
    return v.value_or(skarvelctl::json::Value{});
}

}  // namespace e2e
