/*
 * Turns a scenario's YAML text into a Scenario and puts steps and bytes back into words for
 * reports. Control runs from load to parse, which hands the YAML tree to scenario, and that builds
 * one Step per list entry through step and step_body. The small readers below check a node's shape
 * before using it and throw Fault at the first mistake. parse is where both Fault and yaml-cpp's
 * own exceptions are caught and become one line of text, so reading ends at the first error and
 * callers see only false and a message.
 */
#include "scenario.h"

#include <yaml-cpp/yaml.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>

#include "writers.h"

namespace sweeprun {
namespace {

// A fault at a node of the file.
struct Fault {
    // Zero-based as yaml-cpp counts; error_at adds the one.
    YAML::Mark mark;
    std::string why;
};

// Being noreturn lets a function that returns a value, such as level, end on a call to it.
[[noreturn]] void fail(const YAML::Node& n, const std::string& why) { throw Fault{n.Mark(), why}; }

// Gives the text as written, with no conversion, so on, 5 and 1.5 arrive as those characters. A
// key with nothing after its colon is null, not a scalar, and is refused; a quoted empty string
// passes.
std::string scalar(const YAML::Node& n, const char* what) {
    if (!n.IsScalar()) fail(n, std::string(what) + " must be a text");
    return n.Scalar();
}

// Hands back its own argument, so a check can wrap the use, as in the loop of members; the
// reference lives as long as the caller's node.
const YAML::Node& map(const YAML::Node& n, const char* what) {
    if (!n.IsMap()) fail(n, std::string(what) + " must be a map");
    return n;
}

// Every key of `n` must be one of `known`.
void only(const YAML::Node& n, std::initializer_list<const char*> known, const char* what) {
    std::set<std::string> k(known.begin(), known.end());
    for (const auto& kv : n) {
        // A key that is itself a list or map is treated as the empty name, which none of the
        // callers' lists holds, so it is refused too.
        std::string key = kv.first.IsScalar() ? kv.first.Scalar() : "";
        if (!k.count(key)) {
            std::string list;
            for (const char* c : known) list += std::string(list.empty() ? "" : ", ") + c;
            fail(kv.first, "unknown key '" + key + "' in " + what + " (known: " + list + ")");
        }
    }
}

// "250ms", "2s", "1.5s", "3m".
uint64_t duration(const YAML::Node& n, const char* what) {
    const std::string t = scalar(n, what);
    // Splits the figures from the unit: "1.5s" gives "1.5" and "s", then 1.5 * 1000 = 1500. A bare
    // "5" has no unit, so scale stays 0 and it is refused, as is "-1s", whose unit would be the
    // whole text.
    size_t unit = t.find_first_not_of("0123456789.");
    double v = 0, scale = 0;
    std::string u = unit == std::string::npos ? "" : t.substr(unit);
    if (u == "ms") scale = 1;
    else if (u == "s") scale = 1000;
    else if (u == "m") scale = 60000;
    char* end = nullptr;
    std::string figures = t.substr(0, unit);
    if (!figures.empty()) v = std::strtod(figures.c_str(), &end);
    // The order matters: end is still null when there are no figures, so that test must come
    // before *end. "1.2.3s" fails on *end, because strtod stops at the second point. The upper
    // bound keeps the product well within what llround can return.
    if (scale == 0 || figures.empty() || *end || !std::isfinite(v) || v * scale > 1e12)
        fail(n, std::string(what) + " must be a time such as 500ms, 2s or 1m, not '" + t + "'");
    return uint64_t(std::llround(v * scale));
}

uint64_t whole(const YAML::Node& n, const char* what, uint64_t most) {
    const std::string t = scalar(n, what);
    char* end = nullptr;
    // strtoull takes a minus sign and wraps the value round, so a leading one is refused here. In
    // that case and for an empty text end stays null, which the next test turns into a fault. A
    // number too large for the type comes back as the largest value and fails against the callers'
    // limits.
    unsigned long long v = t.empty() || t[0] == '-' ? 0 : std::strtoull(t.c_str(), &end, 10);
    if (!end || *end || v > most)
        fail(n, std::string(what) + " must be a whole number up to " + std::to_string(most) + ", not '" + t + "'");
    return v;
}

// Members one json may hold, counted through aliases: anchors would
// otherwise let a short file nest a map in itself or grow past any memory.
const size_t MOST_MEMBERS = 1000;

// The count is shared by every level of nesting, so the limit is on the whole json and not on each
// map. {a: 1, b: {c: 2}} counts 3: a goes to scalars, b to maps, and c to the scalars of b. Lists
// and nulls as values are refused by scalar.
Members members(const YAML::Node& n, size_t* count) {
    Members m;
    for (const auto& kv : map(n, "json")) {
        if (++*count > MOST_MEMBERS) fail(kv.first, "json holds more than " + std::to_string(MOST_MEMBERS) + " members");
        std::string key = scalar(kv.first, "a json member's name");
        if (kv.second.IsMap()) m.maps[key] = members(kv.second, count);
        else m.scalars[key] = scalar(kv.second, "a json member's value");
    }
    return m;
}

// The spelling must match exactly, so "On" is a fault.
bool level(const YAML::Node& n) {
    const std::string t = scalar(n, "an LED's level");
    if (t == "on" || t == "true") return true;
    if (t == "off" || t == "false") return false;
    fail(n, "an LED's level must be on or off, not '" + t + "'");
}

// Fills only the fields that belong to s.kind, so the kind must be set before the call; the rest
// keep their defaults. Looking up a missing key in a const yaml-cpp node adds nothing and gives a
// node that tests false, which is how optional keys are told apart.
void step_body(Step& s, const YAML::Node& v) {
    switch (s.kind) {
    case Kind::WAIT_CONSOLE:
    case Kind::TYPE:
        s.text = scalar(v, kind_name(s.kind));
        if (s.text.empty()) fail(v, std::string(kind_name(s.kind)) + " needs at least one byte");
        break;
    case Kind::PRESS:
        s.text = scalar(v, "a button");
        if (s.text != "SW2" && s.text != "SW3") fail(v, "the button must be SW2 or SW3, not '" + s.text + "'");
        break;
    case Kind::EXPECT_PUBLISH:
        only(map(v, "expect-publish"), {"topic", "json", "text"}, "expect-publish");
        if (!v["topic"]) fail(v, "expect-publish needs a topic");
        s.topic = scalar(v["topic"], "topic");
        if (v["json"] && v["text"]) fail(v["text"], "expect-publish takes json or text, not both");
        if (v["json"]) {
            size_t count = 0;
            // The flags record that a check was asked for, since an empty map or an empty text
            // leaves the field looking just like its default.
            s.json = members(v["json"], &count), s.hasJson = true;
        }
        if (v["text"]) s.text = scalar(v["text"], "text"), s.hasText = true;
        break;
    case Kind::EXPECT_LED:
        only(map(v, "expect-led"), {"D5", "D6", "D7"}, "expect-led");
        if (v.size() == 0) fail(v, "expect-led needs at least one of D5, D6, D7");
        for (const auto& kv : v) s.leds[kv.first.Scalar()] = level(kv.second);
        break;
    case Kind::EXPECT_HEAP:
        only(map(v, "expect-heap"), {"below"}, "expect-heap");
        if (!v["below"]) fail(v, "expect-heap needs below");
        s.below = whole(v["below"], "below", 1u << 30);
        break;
    case Kind::PUBLISH:
        only(map(v, "publish"), {"topic", "payload", "qos"}, "publish");
        if (!v["topic"]) fail(v, "publish needs a topic");
        s.topic = scalar(v["topic"], "topic");
        // MQTT allows + and # in subscription filters only, not in the topic of a published
        // message.
        if (s.topic.empty() || s.topic.find_first_of("+#") != std::string::npos)
            fail(v["topic"], "publish needs a topic without wildcards");
        if (v["payload"]) s.text = scalar(v["payload"], "payload");
        if (v["qos"]) s.qos = int(whole(v["qos"], "qos", 2));
        break;
    case Kind::LINK: {
        only(map(v, "link"), {"broker", "ap"}, "link");
        // Together with the key check above, a size of one means the key is either broker or ap,
        // so what is not broker below must be ap.
        if (v.size() != 1) fail(v, "link takes one of broker: cut|heal or ap: off|on");
        auto kv = *v.begin();
        s.target = kv.first.Scalar();
        s.action = scalar(kv.second, "link's action");
        bool ok = s.target == "broker" ? s.action == "cut" || s.action == "heal" : s.action == "off" || s.action == "on";
        if (!ok) fail(kv.second, s.target == "broker" ? "broker takes cut or heal, not '" + s.action + "'"
                                                      : "ap takes off or on, not '" + s.action + "'");
        break;
    }
    case Kind::DELAY:
        s.delayMs = duration(v, "delay");
        break;
    }
}

// Decides where a timeout is accepted; a new kind that waits has to be added here, or step refuses
// a timeout beside it.
bool waits(Kind k) {
    return k == Kind::WAIT_CONSOLE || k == Kind::EXPECT_PUBLISH || k == Kind::EXPECT_LED;
}

Step step(const YAML::Node& n) {
    // The keys a step may have, matched through kind_name. A new kind needs an entry here and its
    // name in the two messages below, which spell the list out.
    static const Kind KINDS[] = {Kind::WAIT_CONSOLE, Kind::PRESS, Kind::TYPE, Kind::EXPECT_PUBLISH,
                                 Kind::EXPECT_LED,   Kind::EXPECT_HEAP, Kind::PUBLISH, Kind::LINK, Kind::DELAY};
    map(n, "a step");
    // The braces set kind to its zero value, WAIT_CONSOLE, which means nothing until a key has
    // been matched and body is set.
    Step s{};
    s.timeoutMs = 10000;
    s.line = n.Mark().line + 1;
    std::optional<YAML::Node> body, timeout;
    for (const auto& kv : n) {
        const std::string key = kv.first.IsScalar() ? kv.first.Scalar() : "";
        if (key == "timeout") {
            // emplace makes a fresh handle. Assigning one yaml-cpp node to another would instead
            // change the node the old handle refers to.
            timeout.emplace(kv.second);
            s.timeoutMs = duration(kv.second, "timeout");
            continue;
        }
        bool known = false;
        for (Kind k : KINDS) {
            if (key != kind_name(k)) continue;
            if (body) fail(kv.first, "a step does one thing; '" + key + "' comes after " + kind_name(s.kind));
            s.kind = k;
            body.emplace(kv.second);
            known = true;
        }
        if (!known)
            fail(kv.first, "unknown step '" + key +
                               "' (known: wait-console, press, type, expect-publish, expect-led, "
                               "expect-heap, publish, link, delay, and timeout beside one)");
    }
    if (!body) fail(n, "a step needs one of wait-console, press, type, expect-publish, expect-led, "
                       "expect-heap, publish, link, delay");
    // Runs after all keys are read, as does the timeout test, so timeout may stand before or after
    // the step's own key.
    step_body(s, *body);
    if (timeout && !waits(s.kind))
        fail(*timeout, std::string("timeout means nothing to ") + kind_name(s.kind) + ", which does not wait");
    return s;
}

void scenario(const YAML::Node& root, Scenario* out) {
    if (!root.IsMap()) fail(root, "a scenario is a map of name, node and steps");
    only(root, {"name", "node", "steps"}, "a scenario");
    if (!root["name"]) fail(root, "a scenario needs a name");
    out->name = scalar(root["name"], "name");
    if (out->name.empty()) fail(root["name"], "the name is empty");
    // True for any node that is present, even a null one, so "node:" with nothing after it is
    // reported as not being a list.
    if (const YAML::Node node = root["node"]) {
        if (!node.IsSequence()) fail(node, "node must be a list of sweepnode's options");
        for (const auto& o : node) out->nodeArgs.push_back(scalar(o, "an option of sweepnode"));
    }
    const YAML::Node steps = root["steps"];
    if (!steps) fail(root, "a scenario needs steps");
    if (!steps.IsSequence() || steps.size() == 0) fail(steps, "steps must be a list of at least one step");
    for (const auto& n : steps) out->steps.push_back(step(n));
}

// "FILE:LINE:COLUMN: why" as one line, whatever bytes of the file it echoes
// shown escaped: it goes to the operator's terminal.
std::string error_at(const std::string& path, const YAML::Mark& m, const std::string& why) {
    return skarvelctl::escape_controls(path + ":" + std::to_string(m.line + 1) + ":" + std::to_string(m.column + 1) +
                                       ": " + why);
}

}  // namespace

// These names are also the file's syntax: step compares keys with them, so changing one changes
// which scenarios load.
const char* kind_name(Kind k) {
    switch (k) {
    case Kind::WAIT_CONSOLE: return "wait-console";
    case Kind::PRESS: return "press";
    case Kind::TYPE: return "type";
    case Kind::EXPECT_PUBLISH: return "expect-publish";
    case Kind::EXPECT_LED: return "expect-led";
    case Kind::EXPECT_HEAP: return "expect-heap";
    case Kind::PUBLISH: return "publish";
    case Kind::LINK: return "link";
    case Kind::DELAY: return "delay";
    }
    return "";
}

std::string quote(const std::string& bytes) {
    // The quote and the backslash are named too, so that neither can be mistaken for the end of
    // the text or the start of an escape.
    return "\"" + skarvelctl::escape_controls(bytes, [](unsigned char c) -> const char* {
               switch (c) {
               case '\n': return "\\n";
               case '\r': return "\\r";
               case '\t': return "\\t";
               case '"': return "\\\"";
               case '\\': return "\\\\";
               default: return nullptr;
               }
           }) + "\"";
}

std::string describe(const Step& s) {
    std::string out = kind_name(s.kind);
    switch (s.kind) {
    case Kind::WAIT_CONSOLE:
    case Kind::TYPE:
        return out + " " + quote(s.text);
    case Kind::PRESS:
        return out + " " + s.text;
    case Kind::EXPECT_PUBLISH:
        // A json check is not shown, only the topic and a text.
        return out + " " + s.topic + (s.hasText ? " text " + quote(s.text) : "");
    case Kind::PUBLISH:
        return out + " " + s.topic + " qos " + std::to_string(s.qos);
    case Kind::EXPECT_LED:
        // The map keeps the LEDs in name order whatever the file's order, e.g. "expect-led D5 on
        // D7 off".
        for (const auto& [led, on] : s.leds) out += " " + led + (on ? " on" : " off");
        return out;
    case Kind::EXPECT_HEAP:
        return out + " below " + std::to_string(s.below);
    case Kind::LINK:
        return out + " " + s.target + " " + s.action;
    case Kind::DELAY:
        return out + " " + std::to_string(s.delayMs) + " ms";
    }
    return out;
}

// Clears *out first, but a fault part way leaves in it what was read until then, so use it only
// when this returns true.
bool parse(const std::string& text, const std::string& path, Scenario* out, std::string* error) {
    *out = Scenario{};
    out->file = path;
    try {
        YAML::Node root = YAML::Load(text);
        // A text that is empty or only comments loads as null.
        if (!root || root.IsNull()) throw Fault{root.Mark(), "the file holds no scenario"};
        scenario(root, out);
        return true;
    } catch (const Fault& f) {
        YAML::Mark m = f.mark;
        // A node without a position is reported at 1:1.
        if (m.line < 0) m.line = 0, m.column = 0;
        *error = error_at(path, m, f.why);
    } catch (const YAML::Exception& e) {
        *error = error_at(path, e.mark, e.msg);
    }
    return false;
}

bool load(const std::string& path, Scenario* out, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    if (in) text << in.rdbuf();
    // Tests the file stream and not the string stream: inserting an empty file sets the fail bit
    // on text alone, so such a file goes on to parse and gets its message about holding no
    // scenario.
    if (!in || in.bad()) {
        *error = error_at(path, YAML::Mark::null_mark(), "cannot be read");
        return false;
    }
    return parse(text.str(), path, out, error);
}

}  // namespace sweeprun
