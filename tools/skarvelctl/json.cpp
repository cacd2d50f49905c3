/*
 * Reads JSON text by recursive descent into a tree of Values, and writes text as a JSON string.
 * One position moves forward through the input; each grammar rule starts there and on success
 * leaves it just behind what it read. A rule that fails returns false, which its callers pass
 * straight up, and the first reason recorded becomes the error, with the offset where reading
 * stopped.
 */
#include "json.h"

#include <cstdio>

#include <charconv>
#include <cstdint>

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

// Documents come from the network: nesting is bounded so that a hostile
// text cannot exhaust the stack.
constexpr int kMaxDepth = 64;

class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    std::optional<Value> document(std::string* error) {
        Value v;
        if (value(v, 0)) {
            blanks();
            if (pos_ == s_.size()) return v;
            fail("unexpected text after the document");
        }
        *error = problem_ + " at offset " + std::to_string(pos_);
        return std::nullopt;
    }

private:
    bool fail(const char* why) {
        // The innermost rule reports first and knows most, so a more general reason from a caller
        // does not replace it.
        if (problem_.empty()) problem_ = why;
        return false;
    }

    void blanks() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            ++pos_;
    }

    bool take(char c) {
        if (pos_ < s_.size() && s_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    bool word(std::string_view w) {
        // substr() is cut at the end of the text, so a shortened literal such as "tru" simply
        // compares unequal.
        if (s_.substr(pos_, w.size()) != w) return fail("unknown literal");
        pos_ += w.size();
        return true;
    }

    // Needs a freshly made v: false and null rely on the defaults of flag and kind. The outermost
    // value has depth 0, so 64 nested arrays pass, but the innermost must be empty, as its element
    // would have depth 64.
    bool value(Value& v, int depth) {
        if (depth >= kMaxDepth) return fail("nesting too deep");
        blanks();
        if (pos_ >= s_.size()) return fail("unexpected end of text");
        switch (s_[pos_]) {
        case '{': return object(v, depth);
        case '[': return array(v, depth);
        case '"': v.kind = Value::Kind::string; return string(v.text);
        case 't': v.kind = Value::Kind::boolean; v.flag = true; return word("true");
        case 'f': v.kind = Value::Kind::boolean; return word("false");
        case 'n': return word("null");
        default: return number(v);
        }
    }

    bool object(Value& v, int depth) {
        v.kind = Value::Kind::object;
        ++pos_;
        blanks();
        if (take('}')) return true;
        do {
            blanks();
            std::string key;
            if (pos_ >= s_.size() || s_[pos_] != '"') return fail("expected a member name");
            if (!string(key)) return false;
            blanks();
            if (!take(':')) return fail("expected ':'");
            // The name and the slot for its value are added together, which keeps keys and items
            // parallel. Filling the slot adds only to the slot's own lists, so the reference to it
            // stays valid.
            v.keys.push_back(std::move(key));
            v.items.emplace_back();
            if (!value(v.items.back(), depth + 1)) return false;
            blanks();
        } while (take(','));
        return take('}') || fail("expected ',' or '}'");
    }

    bool array(Value& v, int depth) {
        v.kind = Value::Kind::array;
        ++pos_;
        blanks();
        if (take(']')) return true;
        do {
            v.items.emplace_back();
            // After a comma a ']' is no value, so [1,] is refused.
            if (!value(v.items.back(), depth + 1)) return false;
            blanks();
        } while (take(','));
        return take(']') || fail("expected ',' or ']'");
    }

    bool hex4(uint32_t& out) {
        if (s_.size() - pos_ < 4) return fail("short \\u escape");
        // For an unsigned result from_chars takes no sign, and in base 16 no 0x prefix; a
        // character that is no hex digit makes it stop early, which end shows.
        auto [end, ec] = std::from_chars(s_.data() + pos_, s_.data() + pos_ + 4, out, 16);
        if (ec != std::errc() || end != s_.data() + pos_ + 4) return fail("bad \\u escape");
        pos_ += 4;
        return true;
    }

    static void utf8(std::string& out, uint32_t cp) {
        // Each byte after the first carries 6 bits: 0x20AC becomes E2 82 AC.
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | (cp >> 6));
            out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | (cp >> 12));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | (cp >> 18));
            out += char(0x80 | ((cp >> 12) & 0x3F));
            out += char(0x80 | ((cp >> 6) & 0x3F));
            out += char(0x80 | (cp & 0x3F));
        }
    }

    bool unicode(std::string& out) {
        uint32_t cp;
        if (!hex4(cp)) return false;
        if (cp >= 0xD800 && cp < 0xDC00) {
            uint32_t low;
            if (!take('\\') || !take('u') || !hex4(low) || low < 0xDC00 || low >= 0xE000)
                return fail("unpaired surrogate");
            // Each half gives 10 bits: D83D DE00 is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp < 0xE000) {
            return fail("unpaired surrogate");
        }
        utf8(out, cp);
        return true;
    }

    bool escape(std::string& out) {
        if (pos_ >= s_.size()) return fail("unterminated string");
        char c = s_[pos_++];
        switch (c) {
        case '"': case '\\': case '/': out += c; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': return unicode(out);
        default: return fail("bad escape");
        }
    }

    bool string(std::string& out) {
        ++pos_;  // the opening quote
        while (pos_ < s_.size()) {
            char c = s_[pos_++];
            if (c == '"') return true;
            if (static_cast<unsigned char>(c) < 0x20) return fail("control character in string");
            if (c != '\\') out += c;
            else if (!escape(out)) return false;
        }
        return fail("unterminated string");
    }

    size_t digits() {
        size_t start = pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
        return pos_ - start;
    }

    bool number(Value& v) {
        size_t start = pos_;
        take('-');
        size_t whole = pos_;
        if (digits() == 0) return fail("expected a value");
        // whole marks the first digit, behind any minus sign: 0, -0 and 0.5 pass, 01 and -01 do
        // not.
        if (s_[whole] == '0' && pos_ - whole > 1) return fail("leading zero in number");
        if (take('.') && digits() == 0) return fail("expected digits after '.'");
        if (take('e') || take('E')) {
            if (!take('+')) take('-');
            if (digits() == 0) return fail("expected digits in exponent");
        }
        v.kind = Value::Kind::number;
        // Kept beside the double, which cannot hold every long whole number exactly.
        v.text = std::string(s_.substr(start, pos_ - start));
        std::from_chars(v.text.data(), v.text.data() + v.text.size(), v.number);
        return true;
    }

    std::string_view s_;
    // Never beyond s_.size(): word() relies on that for substr(), hex4() for its subtraction.
    size_t pos_ = 0;
    std::string problem_;
};

}  // namespace

// error is written only on failure. The tree owns its strings, so the text may go once this
// returns.
std::optional<Value> parse(std::string_view text, std::string* error) {
    return Reader(text).document(error);
}

}  // namespace skarvelctl::json
