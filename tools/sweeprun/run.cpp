/*
 * Plays a scenario's steps in order against a freshly started Rig and stops at the first that
 * fails. run() hands each step to act(), which either sends a request or a publish at once, or
 * waits under the rig's lock until what the rig has seen satisfies the step. The Verdict that
 * comes back becomes a line of the report, with more detail on a failure. A Cursor lives across
 * the steps, because the rig keeps one growing record and a later step must not match what an
 * earlier one used up.
 */
#include "run.h"

#include <mosquitto.h>

#include <chrono>
#include <cstdio>

#include "json.h"

namespace sweeprun {
namespace {

namespace json = skarvelctl::json;

constexpr size_t CONSOLE_LINES_SHOWN = 12;
constexpr size_t DELIVERIES_SHOWN = 5;

// Where the previous steps left the console and the deliveries: a
// wait-console goes on from the end of the last match; an expect-publish
// looks at what came since the step before it began, past the last match.
struct Cursor {
    // Both are positions in Seen's console and deliveries, so they stay right only while those
    // grow at the end and lose nothing from the front.
    size_t console = 0, deliveries = 0;
};

// This is a subset test: members of the JSON object that the step does not name are ignored.
// Values are compared as text, so a wanted true fits both the boolean and the string "true", while
// an array never fits.
bool matches(const json::Value& v, const Members& m) {
    if (v.kind != json::Value::Kind::object) return false;
    for (const auto& [key, want] : m.scalars) {
        const json::Value* got = v.member(key);
        if (!got) return false;
        std::string text = got->kind == json::Value::Kind::boolean ? (got->flag ? "true" : "false")
                           : got->kind == json::Value::Kind::null  ? "null"
                                                                   : got->text;
        if (got->kind == json::Value::Kind::number && want != text) {
            // 5 and 5.0 are one number.
            char* end = nullptr;
            double w = std::strtod(want.c_str(), &end);
            if (*end || w != got->number) return false;
        } else if (text != want || got->kind == json::Value::Kind::array || got->kind == json::Value::Kind::object) {
            return false;
        }
    }
    // A wanted map must meet a JSON object under the same key; the recursive call turns down a
    // value of another kind.
    for (const auto& [key, want] : m.maps) {
        const json::Value* got = v.member(key);
        if (!got || !matches(*got, want)) return false;
    }
    return true;
}

std::string members_text(const Members& m) {
    std::string out = "{";
    for (const auto& [k, v] : m.scalars) out += (out.size() > 1 ? ", " : "") + k + ": " + v;
    for (const auto& [k, v] : m.maps) out += (out.size() > 1 ? ", " : "") + k + ": " + members_text(v);
    return out + "}";
}

// A payload that is not JSON is no error here, only a delivery that does not match, so the wait
// goes on to later ones. With neither text nor json given, the topic alone decides.
bool delivery_matches(const Step& s, const Delivery& d) {
    bool topic = false;
    if (mosquitto_topic_matches_sub(s.topic.c_str(), d.topic.c_str(), &topic) != MOSQ_ERR_SUCCESS || !topic)
        return false;
    if (s.hasText) return d.payload.find(s.text) != std::string::npos;
    if (!s.hasJson) return true;
    std::string why;
    auto v = json::parse(d.payload, &why);
    return v && matches(*v, s.json);
}

std::string expected(const Step& s) {
    const std::string within = " within " + std::to_string(s.timeoutMs) + " ms";
    switch (s.kind) {
    case Kind::WAIT_CONSOLE:
        return "the console to show " + quote(s.text) + within;
    case Kind::EXPECT_PUBLISH:
        return "a publish on " + s.topic +
               (s.hasJson ? " with " + members_text(s.json) : s.hasText ? " holding " + quote(s.text) : "") + within;
    case Kind::EXPECT_LED: {
        std::string out;
        for (const auto& [led, on] : s.leds) out += (out.empty() ? "" : ", ") + led + (on ? " on" : " off");
        return out + within;
    }
    case Kind::EXPECT_HEAP:
        return "the heap in use below " + std::to_string(s.below) + " bytes";
    default:
        return "the panel to take it";
    }
}

// The console's last lines, each as a quoted text, so that no byte acts on a terminal.
std::string console_tail(const std::string& console) {
    size_t start = console.size();
    for (size_t lines = 0; start > 0 && lines <= CONSOLE_LINES_SHOWN; start--)
        if (console[start - 1] == '\n') lines++;
    std::string out;
    std::string tail = console.substr(start);
    for (size_t from = 0; from < tail.size();) {
        size_t nl = tail.find('\n', from);
        size_t end = nl == std::string::npos ? tail.size() : nl + 1;
        out += "      " + quote(tail.substr(from, end - from)) + "\n";
        from = end;
    }
    return out.empty() ? "      (nothing)\n" : out;
}

struct Verdict {
    bool ok;
    std::string got;  // what was seen instead, for the report
};

Verdict posted(Rig& rig, const std::string& path, const std::string& body) {
    int status = rig.request("POST", path, body);
    if (status >= 200 && status < 300) return {true, ""};
    return {false, "POST " + path + " answered " + (status < 0 ? std::string("nothing") : std::to_string(status))};
}

// The heap in use now, as the control port reads it.
Verdict heap_below(Rig& rig, uint64_t below) {
    std::string answer, why;
    int status = rig.request("GET", "/heap", "", &answer);
    auto v = json::parse(answer, &why);
    const json::Value* used = v ? v->member("used", json::Value::Kind::number) : nullptr;
    if (status != 200 || !used) return {false, "GET /heap answered " + std::to_string(status) + " " + quote(answer)};
    // The bound itself fails: with below 40000, a reading of 39999 passes and 40000 does not.
    if (used->number < double(below)) return {true, ""};
    return {false, used->text + " bytes in use"};
}

// The first switch deals with the kinds that act at once, before the lock is taken, so this thread
// never holds the rig's mutex during a request or a publish. The kinds left over all read Seen and
// need the lock.
Verdict act(Rig& rig, const Step& s, Cursor& c) {
    switch (s.kind) {
    case Kind::PRESS:
        return posted(rig, s.text == "SW2" ? "/press/sw2" : "/press/sw3", "");
    case Kind::TYPE:
        return posted(rig, "/console", s.text);
    case Kind::LINK:
        // The parser lets only broker with cut or heal and ap with off or on through, so the path
        // is one of four, such as /broker/cut.
        return posted(rig, "/" + s.target + "/" + s.action, "");
    case Kind::EXPECT_HEAP:
        return heap_below(rig, s.below);
    case Kind::PUBLISH: {
        std::string why;
        return rig.publish(s.topic, s.text, s.qos, &why) ? Verdict{true, ""} : Verdict{false, "publish failed: " + why};
    }
    default:
        break;
    }
    auto l = rig.lock();
    const Seen& seen = rig.seen();
    // The deadline is in kernel time, not real time: at 12000 ms with a timeout of 10000, the wait
    // ends at 22000 on the node's clock.
    const uint64_t until = rig.now_ms(l) + (s.kind == Kind::DELAY ? s.delayMs : s.timeoutMs);
    switch (s.kind) {
    case Kind::DELAY:
        rig.wait(l, until, [] { return false; });
        return {!seen.nodeGone, seen.fault};
    case Kind::WAIT_CONSOLE: {
        size_t at = std::string::npos;
        // Each check searches again from the cursor rather than from the newest bytes, so a text
        // that arrives in two pieces is still found.
        if (!rig.wait(l, until, [&] { return (at = seen.console.find(s.text, c.console)) != std::string::npos; }))
            return {false, seen.fault};
        // Moving past the match makes two waits for the same text need two occurrences: a match of
        // 5 bytes at 100 leaves the cursor at 105.
        c.console = at + s.text.size();
        return {true, ""};
    }
    case Kind::EXPECT_PUBLISH: {
        // Kept outside the predicate so that repeated checks test each delivery once. A match
        // returns before the increment, which leaves this on the delivery found and makes the next
        // start one further.
        size_t at = c.deliveries;
        auto found = [&] {
            for (; at < seen.deliveries.size(); at++)
                if (delivery_matches(s, seen.deliveries[at])) return true;
            return false;
        };
        if (rig.wait(l, until, found)) {
            c.deliveries = at + 1;
            return {true, ""};
        }
        std::string got = seen.fault.empty() ? "" : seen.fault + "; ";
        got += "delivered since the step before:";
        // Shows the newest few but none before the cursor: with 12 deliveries and the cursor at 4,
        // min(8, 5) gives 5 and the list starts at index 7.
        size_t first = seen.deliveries.size() - std::min(seen.deliveries.size() - c.deliveries, DELIVERIES_SHOWN);
        if (first == seen.deliveries.size()) got += " nothing";
        for (size_t i = first; i < seen.deliveries.size(); i++)
            got += "\n      " + seen.deliveries[i].topic + " " + quote(seen.deliveries[i].payload);
        return {false, got};
    }
    case Kind::EXPECT_LED: {
        // All the LEDs named must have their levels at the same moment. One with no level reported
        // yet fails even when off is wanted.
        auto lit = [&] {
            for (const auto& [led, on] : s.leds) {
                auto it = seen.leds.find(led);
                if (it == seen.leds.end() || (it->second != 0) != on) return false;
            }
            return true;
        };
        if (rig.wait(l, until, lit)) return {true, ""};
        std::string got;
        for (const auto& [led, level] : seen.leds) got += (got.empty() ? "" : ", ") + led + (level ? " on" : " off");
        return {false, seen.fault.empty() ? "LEDs " + got : seen.fault};
    }
    default:
        return {false, "not a step"};
    }
}

std::string stamp(uint64_t ms) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "[%9.3f]", double(ms) / 1000);
    return buf;
}

}  // namespace

Result run(const Scenario& s, const Places& places, const std::function<void(const std::string&)>& out) {
    Result r;
    auto say = [&](const std::string& line) {
        r.report += line;
        out(line);
    };
    const auto began = std::chrono::steady_clock::now();
    say(s.file + ": " + s.name + "\n");
    Rig rig;
    std::string why;
    if (!rig.start(places, s.nodeArgs, &why)) {
        r.failure = "the scenario could not start: " + why;
        say("  FAIL " + r.failure + "\n");
    }
    Cursor c;
    // A failed start has already set the failure, so no step runs then; a failed step sets it too
    // and ends the loop.
    for (size_t i = 0; r.failure.empty() && i < s.steps.size(); i++) {
        const Step& step = s.steps[i];
        size_t delivered;
        {
            auto l = rig.lock();
            delivered = rig.seen().deliveries.size();
        }
        Verdict v = act(rig, step, c);
        // Moves the cursor to the count taken before the step, not after it, so a publish caused
        // by a press is still there for the expect-publish that follows. With 7 deliveries before
        // the press, the answer at index 7 stays in view. The max keeps the cursor from going back
        // before an earlier match.
        if (step.kind != Kind::EXPECT_PUBLISH) c.deliveries = std::max(c.deliveries, delivered);
        auto l = rig.lock();
        const uint64_t now = rig.now_ms(l);
        // Copied under the lock, which is released before anything is printed, so `out` runs
        // without it and the text cannot change meanwhile.
        const std::string console = rig.seen().console;
        l.unlock();
        const std::string head = "step " + std::to_string(i + 1) + " (line " + std::to_string(step.line) + ") ";
        say("  " + stamp(now) + (v.ok ? " ok   " : " FAIL ") + head + describe(step) + "\n");
        if (v.ok) continue;
        r.failure = head + describe(step) + ": expected " + expected(step);
        say("    expected " + expected(step) + "\n");
        if (!v.got.empty()) say("    got " + v.got + "\n");
        say("    last console lines:\n" + console_tail(console));
    }
    r.passed = r.failure.empty();
    say(std::string(r.passed ? "  passed" : "  FAILED") + "\n");
    // Taken while the rig still exists, so the time includes its start but not its teardown.
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    return r;
}

}  // namespace sweeprun
