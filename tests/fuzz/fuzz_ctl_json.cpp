// skarvelctl's JSON reader over arbitrary text: it answers a value or an
// error, never both, and a value's number keeps the text it was read from.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support_tool.h"
#include "json.h"

namespace {

void check_numbers(const skarvelctl::json::Value& v, std::string_view text) {
    using Kind = skarvelctl::json::Value::Kind;
    if (v.kind == Kind::number) fuzz_tool::check(text.find(v.text) != std::string_view::npos, "a number as written");
    if (v.kind == Kind::object) fuzz_tool::check(v.keys.size() == v.items.size(), "a name for every member");
    for (const auto& item : v.items) check_numbers(item, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(bytes), size);
    std::string error;
    auto value = skarvelctl::json::parse(text, &error);
    fuzz_tool::check(value.has_value() == error.empty(), "a value or an error");
    if (value) check_numbers(*value, text);
    return 0;
}
