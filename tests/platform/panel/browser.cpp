/*
 * Puts browser actions to a driver process as lines of JSON and reads one line of JSON back for
 * each. The public calls build a request and hand it to ask(), which sends it, waits for the
 * answer and turns it into a value or a text in error_. Requests go one at a time, since an answer
 * is matched to its request by its place in the driver's output alone.
 */
#include "browser.h"

namespace {

// Answers come within the wait's own time-out; a browser starting on a
// loaded machine takes a while.
const double ANSWER_MARGIN = 60;

}  // namespace

std::string json_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof(esc), "\\u%04x", c);
            out += esc;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

Browser::Browser() : driver_({NODE_PATH, BROWSER_DRIVER}, {}, e2e::Input::pipe) {}

// The driver closes the browser and removes its profile, then ends.
Browser::~Browser() {
    if (ask("{\"close\":true}", 30)) driver_.wait(30);
}

std::optional<Browser::Value> Browser::ask(const std::string& request, double seconds) {
    error_.clear();
    driver_.send(request + "\n");
    if (!driver_.out().wait_for("\n", seconds + ANSWER_MARGIN)) {
        error_ = "no answer from the browser driver; it said: " + driver_.err().text();
        return std::nullopt;
    }
    // The text runs from the driver's start, so read_ marks where the next unread answer begins.
    std::string text = driver_.out().text();
    size_t end = text.find('\n', read_);
    std::string answer = text.substr(read_, end - read_);
    read_ = end + 1;
    std::optional<Value> v = skarvelctl::json::parse(answer, &error_);
    if (!v) return std::nullopt;
    const Value* ok = v->member("ok");
    if (!ok || !ok->flag) {
        const Value* why = v->member("error");
        // An answer with no "error" member is reported whole.
        error_ = why ? why->text : answer;
        return std::nullopt;
    }
    const Value* value = v->member("value");
    // Success without a value still gives a Value, because the callers take nullopt as failure.
    return value ? *value : Value{};
}

bool Browser::open(const std::string& url, int width, int height) {
    return ask("{\"open\":" + json_string(url) + ",\"width\":" + std::to_string(width) +
                   ",\"height\":" + std::to_string(height) + "}",
               60)
        .has_value();
}

bool Browser::click(const std::string& selector) {
    return ask("{\"click\":" + json_string(selector) + "}", 30).has_value();
}

bool Browser::type(const std::string& selector, const std::string& text) {
    return ask("{\"type\":" + json_string(selector) + ",\"text\":" + json_string(text) + "}", 30).has_value();
}

std::optional<Browser::Value> Browser::wait(const std::string& expression, double seconds) {
    // The driver counts in milliseconds: 2.5 seconds go out as 2500.
    return ask("{\"wait\":" + json_string(expression) + ",\"timeout\":" + std::to_string(int(seconds * 1000)) + "}",
               seconds);
}

std::optional<Browser::Value> Browser::eval(const std::string& expression) {
    return ask("{\"eval\":" + json_string(expression) + "}", 30);
}

bool Browser::viewport(int width, int height) {
    return ask("{\"viewport\":[" + std::to_string(width) + "," + std::to_string(height) + "]}", 30).has_value();
}

bool Browser::screenshot(const std::string& path) {
    return ask("{\"screenshot\":" + json_string(path) + "}", 60).has_value();
}

std::optional<std::vector<std::string>> Browser::page_errors() {
    auto v = ask("{\"errors\":true}", 30);
    if (!v) return std::nullopt;
    std::vector<std::string> out;
    for (const Value& e : v->items) out.push_back(e.text);
    return out;
}
