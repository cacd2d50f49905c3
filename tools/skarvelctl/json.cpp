#include "json.h"

#include <cstdio>

#include <nlohmann/json.hpp>

namespace skarvelctl::json {

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + '"';
}

const Value* Value::member(std::string_view key) const {
    if (kind != Kind::object) return nullptr;
    for (size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key) return &items[i];
    return nullptr;
}

// Only the first member of that name is looked at: if its kind is wrong the answer is nullptr,
// even when a later duplicate would fit.
const Value* Value::member(std::string_view key, Kind want) const {
    const Value* v = member(key);
    return v && v->kind == want ? v : nullptr;
}

namespace {

using Library = nlohmann::json;

// Documents come from the network: nesting is bounded so that a hostile
// text cannot exhaust the stack of whoever walks the tree.
constexpr size_t kMaxDepth = 64;

// The library reads; this builds our tree from what it reads, keeping a
// number's text as the document wrote it.
class Builder {
public:
    Value root;
    std::string error;

    bool null() { return add(Value{}); }
    bool boolean(bool b) { return add(Value{.kind = Value::Kind::boolean, .flag = b}); }
    // A whole number has one text per value (the library reads "-0" as 0).
    bool number_integer(Library::number_integer_t n) { return whole(n); }
    bool number_unsigned(Library::number_unsigned_t n) { return whole(n); }
    bool number_float(Library::number_float_t n, const std::string& text) {
        return add(Value{.kind = Value::Kind::number, .number = n, .text = text});
    }
    bool string(std::string& s) { return add(Value{.kind = Value::Kind::string, .text = std::move(s)}); }
    bool binary(Library::binary_t&) { return false; }  // not in JSON text
    bool start_object(size_t) { return open(Value::Kind::object); }
    bool start_array(size_t) { return open(Value::Kind::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& name) {
        open_.back()->keys.push_back(std::move(name));
        return true;
    }
    // `read` counts the bytes read, the one it stopped at included.
    bool parse_error(size_t read, const std::string& token, const nlohmann::detail::exception& e) {
        error = reason(e.what(), token) + " at offset " + std::to_string(read - std::min<size_t>(read, 1));
        return false;
    }

private:
    template <typename N>
    bool whole(N n) {
        return add(Value{.kind = Value::Kind::number, .number = double(n), .text = std::to_string(n)});
    }

    Value* place(Value v) {
        if (open_.empty()) return &(root = std::move(v));
        open_.back()->items.push_back(std::move(v));
        return &open_.back()->items.back();
    }
    bool add(Value v) {
        place(std::move(v));
        return true;
    }
    bool open(Value::Kind kind) {
        if (open_.size() == kMaxDepth) {
            error = "nesting deeper than " + std::to_string(kMaxDepth);
            return false;
        }
        open_.push_back(place(Value{.kind = kind}));
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }

    // The library's message without its id, place and the text it last
    // read, which is the peer's and may hold anything.
    static std::string reason(std::string_view what, const std::string& token) {
        what.remove_prefix(std::min(what.find("] ") + 2, what.size()));
        if (what.starts_with("parse error")) what.remove_prefix(std::min(what.find(": ") + 2, what.size()));
        std::string out(what);
        const std::string echo = "; last read: '" + token + "'";
        if (size_t at = out.find(echo); at != std::string::npos) out.erase(at, echo.size());
        return out;
    }

    std::vector<Value*> open_;  // the containers being read, outermost first
};

}  // namespace

std::optional<Value> parse(std::string_view text, std::string* error) {
    Builder b;
    if (Library::sax_parse(text.begin(), text.end(), &b)) return std::move(b.root);
    *error = b.error;
    return std::nullopt;
}

}  // namespace skarvelctl::json
