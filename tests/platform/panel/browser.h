// Headless chromium for the panel's tests, driven through
// tests/browser/driver.mjs (playwright-core over Debian's chromium).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json.h"
#include "tests/support/e2e.h"

class Browser {
public:
    Browser();
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    using Value = skarvelctl::json::Value;

    // A fresh page at `url`, `width` by `height`.
    bool open(const std::string& url, int width = 1280, int height = 800);
    bool click(const std::string& selector);
    // Fills the field and presses Enter.
    bool type(const std::string& selector, const std::string& text);
    // The value of a JavaScript expression once it is truthy, within `seconds`.
    std::optional<Value> wait(const std::string& expression, double seconds = 60);
    std::optional<Value> eval(const std::string& expression);
    bool viewport(int width, int height);
    bool screenshot(const std::string& path);
    // The errors the page threw since the last call, as texts.
    std::optional<std::vector<std::string>> page_errors();
    // What went wrong with the last request.
    const std::string& error() const { return error_; }

private:
    e2e::Process driver_;
    size_t read_ = 0;
    std::string error_;
    std::optional<Value> ask(const std::string& request, double seconds);
};

// `text` as a JSON string literal.
std::string json_string(const std::string& text);
