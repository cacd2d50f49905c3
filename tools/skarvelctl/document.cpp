/*
 * Turns the JSON text of a periodogram or an announcement into plain structs, and answers
 * questions about a periodogram's frequencies and levels. Both parsers first go through object(),
 * which demands a JSON object, and then pick out members by name and kind. A periodogram is
 * checked strictly and refused at the first fault, while an announcement may lack any field of its
 * payload. The caller gets either a complete struct or nothing and a reason.
 */
#include "document.h"

#include <charconv>
#include <cmath>

#include "json.h"
#include "scan/sweep_plan.h"

namespace skarvelctl {

using json::Value;

int64_t Periodogram::step() const {
    // Without readings there is no count to divide the range by, so step_size() is not called.
    return levels.empty() ? 0 : step_size(fmin, fmax, int64_t(levels.size()));
}

// With fmin 88000000 and a step of 100000, reading 3 lies at 88300000. The index is not checked
// against the number of levels.
int64_t Periodogram::frequency(size_t i) const { return fmin + int64_t(i) * step(); }

// Of equal levels the first wins: -inf, -40, -35, -35 gives index 2. Nothing is returned when
// there is no finite level.
std::optional<size_t> Periodogram::strongest() const {
    std::optional<size_t> best;
    for (size_t i = 0; i < levels.size(); ++i)
        if (std::isfinite(levels[i]) && (!best || levels[i] > levels[*best])) best = i;
    return best;
}

std::string number_text(double value) {
    // The shortest form that reads back as the same double takes at most 24 characters. It ignores
    // the locale, so the decimal sign is always a point.
    char buf[32];
    auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
    return std::string(buf, end);
}

namespace {

// Returns false so that a check can set its reason and leave in one statement.
bool missing(std::string* error, const char* what) {
    *error = what;
    return false;
}

// Reads the number's text, not its double, which would round values beyond 2^53. The whole text
// must be used up: "100e6" stops at the "e" and is refused, as is a value too large for 64 bits. A
// missing member may be passed as null.
bool whole_number(const Value* v, int64_t& out) {
    if (!v || v->kind != Value::Kind::number) return false;
    const std::string& t = v->text;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc() && end == t.data() + t.size();
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// One comma-separated item of the data member.
bool level(std::string_view item, double& out) {
    item = trimmed(item);
    // Accepts "-inf" in any letter case, but no leading plus sign; a value outside the range of
    // double is an error.
    auto [end, ec] = std::from_chars(item.data(), item.data() + item.size(), out);
    if (ec != std::errc() || end != item.data() + item.size() || item.empty()) return false;
    // Minus infinity is a zero reading; nothing the node measures is NaN or
    // plus infinity.
    return !std::isnan(out) && out != INFINITY;
}

bool levels(std::string_view data, std::vector<double>& out, std::string* error) {
    // Blank data passes here with no readings; the count check in periodogram() then refuses it.
    if (trimmed(data).empty()) return true;
    size_t start = 0;
    for (;;) {
        size_t comma = data.find(',', start);
        // For "-71.5, -inf" the items are "-71.5" and " -inf". At the last one `comma` is npos,
        // and substr() cuts the huge length down to what is left.
        std::string_view item = data.substr(start, comma - start);
        double v;
        // out.size() is the index, from 0, of the reading that failed. A trailing comma leaves an
        // empty last item, which fails too.
        if (!level(item, v)) {
            *error = "reading " + std::to_string(out.size()) + " is not a level: \"" +
                     std::string(item) + "\"";
            return false;
        }
        out.push_back(v);
        if (comma == std::string_view::npos) return true;
        start = comma + 1;
    }
}

// Fills `p` as it goes, so after a failure it is half filled and the caller must drop it.
bool periodogram(const Value& doc, Periodogram& p, std::string* error) {
    const Value* meta = doc.member("metadata", Value::Kind::object);
    if (!meta) return missing(error, "no \"metadata\" object");
    const Value* type = meta->member("data_type", Value::Kind::string);
    if (!type || type->text != "periodogram")
        return missing(error, "metadata.data_type is not \"periodogram\"");
    int64_t count;
    if (!whole_number(meta->member("fmin"), p.fmin))
        return missing(error, "metadata.fmin is not a whole number");
    if (!whole_number(meta->member("fmax"), p.fmax))
        return missing(error, "metadata.fmax is not a whole number");
    if (!whole_number(meta->member("xcount"), count))
        return missing(error, "metadata.xcount is not a whole number");
    const Value* stamp = doc.member("timestamp", Value::Kind::string);
    if (!stamp) return missing(error, "no \"timestamp\" string");
    p.timestamp = stamp->text;
    const Value* mac = doc.member("mac_address", Value::Kind::string);
    if (!mac) return missing(error, "no \"mac_address\" string");
    p.mac_address = mac->text;
    const Value* data = doc.member("data", Value::Kind::string);
    if (!data) return missing(error, "no \"data\" string");
    if (!levels(data->text, p.levels, error)) return false;
    // The sign is tested before the cast, which would turn a negative count into a huge one. A
    // periodogram that passes has at least one reading.
    if (count < 1 || size_t(count) != p.levels.size()) {
        *error = "data holds " + std::to_string(p.levels.size()) + " readings, metadata.xcount says " +
                 std::to_string(count);
        return false;
    }
    return true;
}

std::optional<Value> object(std::string_view doc, std::string* error) {
    std::string why;
    std::optional<Value> v = json::parse(doc, &why);
    if (!v) *error = "not JSON: " + why;
    else if (v->kind != Value::Kind::object) *error = "not a JSON object";
    else return v;
    return std::nullopt;
}

// A member that is absent or of the wrong kind arrives as null and becomes empty text.
std::string text_of(const Value* v) { return v ? v->text : std::string(); }

}  // namespace

std::optional<Periodogram> parse_periodogram(std::string_view doc, std::string* error) {
    std::optional<Value> v = object(doc, error);
    Periodogram p;
    if (v && periodogram(*v, p, error)) return p;
    return std::nullopt;
}

std::optional<Announce> parse_announce(std::string_view doc, std::string* error) {
    std::optional<Value> v = object(doc, error);
    if (!v) return std::nullopt;
    const Value* message = v->member("message", Value::Kind::string);
    const Value* body = v->member("payload", Value::Kind::object);
    if (!message || message->text != "ANNOUNCE" || !body) {
        *error = "not an ANNOUNCE message";
        return std::nullopt;
    }
    Announce a;
    a.mac_address = text_of(body->member("mac_address", Value::Kind::string));
    a.short_name = text_of(body->member("short_name", Value::Kind::string));
    a.ip_addr = text_of(body->member("IP_addr", Value::Kind::string));
    // Kept as text, so a coordinate such as 50.10 does not lose its last digit by passing through
    // a double.
    a.latitude = text_of(body->member("latitude", Value::Kind::number));
    a.longitude = text_of(body->member("longitude", Value::Kind::number));
    return a;
}

}  // namespace skarvelctl
