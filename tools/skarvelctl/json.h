// What any peer may publish, read as JSON (RFC 8259, by nlohmann-json) into a
// tree that keeps member order, every member of a name and number texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skarvelctl::json {

struct Value {
    enum class Kind { null, boolean, number, string, array, object };
    Kind kind = Kind::null;
    bool flag = false;
    double number = 0;
    std::string text;               // a string's value, or a number as written
    std::vector<Value> items;       // array elements, or object member values
    std::vector<std::string> keys;  // object member names, parallel to items

    // The first member named `key` of an object, or nullptr.
    const Value* member(std::string_view key) const;
    const Value* member(std::string_view key, Kind want) const;
};

// `text` as a JSON string, quotes included; control characters escaped, so
// that the string stays on one line.
std::string quoted(std::string_view text);

// Parses a whole text; on failure returns nothing and says why in `error`:
// not JSON, ill-formed UTF-8, a number beyond a double, nesting deeper than 64.
std::optional<Value> parse(std::string_view text, std::string* error);

}  // namespace skarvelctl::json
