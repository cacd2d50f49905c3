// A strict little JSON reader for checking documents in tests: objects keep
// their members in order, numbers keep their text.
#pragma once

#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace json {

// One JSON value as a tree node. `kind` tells which field counts: `text` for STRING, NUMBER and
// LITERAL, `members` for OBJECT, `items` for ARRAY. The reader sets `kind` before it reads the
// contents, so after a failed parse a node may be only partly filled.
struct Value {
    enum Kind { NONE, STRING, NUMBER, OBJECT, ARRAY, LITERAL } kind = NONE;
    std::string text;  // string contents, number or literal text
    std::vector<std::pair<std::string, Value>> members;
    std::vector<Value> items;

    // Returns the first of duplicate keys, or null if there is none. The pointer leads into this
    // value and lasts only as long as `members` is unchanged.
    const Value* find(const std::string& key) const {
        for (const auto& m : members)
            if (m.first == key) return &m.second;
        return nullptr;
    }
    std::vector<std::string> keys() const {
        std::vector<std::string> k;
        for (const auto& m : members) k.push_back(m.first);
        return k;
    }
};

// A recursive-descent reader over one shared position. Methods return false at a fault and do not
// move `pos_` back, so parse() can report where reading stopped. That also makes a Reader good for
// one parse.
class Reader {
public:
    // Only a reference is kept, so the text must outlive the Reader.
    explicit Reader(const std::string& s) : s_(s) {}

    // The whole text as one value; `error` names the offset of a fault.
    bool parse(Value* out, std::string* error) {
        // Trailing white space is skipped before the end check, so "1 2" fails at offset 2.
        if (!value(out) || (space(), pos_ != s_.size())) {
            *error = "bad JSON at offset " + std::to_string(pos_);
            return false;
        }
        return true;
    }

private:
    const std::string& s_;
    size_t pos_ = 0;

    void space() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
            pos_++;
    }
    bool eat(char c) {
        space();
        if (pos_ < s_.size() && s_[pos_] == c) return ++pos_, true;
        return false;
    }
    bool string(std::string* out) {
        if (!eat('"')) return false;
        while (pos_ < s_.size() && s_[pos_] != '"') {
            char c = s_[pos_++];
            // The cast keeps bytes from 0x80 up, negative where char is signed, from being taken
            // for control characters.
            if ((unsigned char)c < 0x20) return false;
            if (c == '\\') {
                if (pos_ >= s_.size()) return false;
                c = s_[pos_++];
                static const std::string plain = "\"\\/bfnrt", meant = "\"\\/\b\f\n\r\t";
                // The two strings run in parallel: 'n' is at index 5 of `plain`, and index 5 of
                // `meant` is the line feed.
                size_t at = plain.find(c);
                if (at == std::string::npos) return false;  // \u is not used by the node
                c = meant[at];
            }
            out->push_back(c);
        }
        return eat('"');
    }
    bool number(std::string* out) {
        size_t start = pos_;
        if (pos_ < s_.size() && s_[pos_] == '-') pos_++;
        size_t digits = pos_;
        while (pos_ < s_.size() && isdigit((unsigned char)s_[pos_])) pos_++;
        // Refuses a lone "-" and leading zeros such as "007". Exponents are not read, so "1e5"
        // stops at the 'e' and the caller fails there.
        if (pos_ == digits || (s_[digits] == '0' && pos_ - digits > 1)) return false;
        if (pos_ < s_.size() && s_[pos_] == '.') {
            size_t frac = ++pos_;
            while (pos_ < s_.size() && isdigit((unsigned char)s_[pos_])) pos_++;
            if (pos_ == frac) return false;
        }
        *out = s_.substr(start, pos_ - start);
        return true;
    }
    bool value(Value* v) {
        space();
        if (pos_ >= s_.size()) return false;
        char c = s_[pos_];
        if (c == '"') return v->kind = Value::STRING, string(&v->text);
        if (c == '{') return object(v);
        if (c == '[') return array(v);
        for (const char* lit : {"true", "false", "null"}) {
            if (s_.compare(pos_, strlen(lit), lit) == 0) {
                pos_ += strlen(lit);
                return v->kind = Value::LITERAL, v->text = lit, true;
            }
        }
        // Whatever matched nothing above is tried as a number, so a stray character fails in
        // number().
        return v->kind = Value::NUMBER, number(&v->text);
    }
    bool object(Value* v) {
        v->kind = Value::OBJECT;
        eat('{');
        if (eat('}')) return true;
        do {
            std::string key;
            Value member;
            space();
            // A comma must be followed by another key, so {"a": 1,} is refused.
            if (!string(&key) || !eat(':') || !value(&member)) return false;
            v->members.emplace_back(key, member);
        } while (eat(','));
        return eat('}');
    }
    bool array(Value* v) {
        v->kind = Value::ARRAY;
        eat('[');
        if (eat(']')) return true;
        do {
            Value item;
            if (!value(&item)) return false;
            v->items.push_back(item);
        } while (eat(','));
        return eat(']');
    }
};

}  // namespace json
