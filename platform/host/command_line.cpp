/*
 * Walks the arguments against a table of options and hands each value to its option's callback,
 * which checks and stores it. Errors travel as text, empty meaning success, and the first one ends
 * the walk. The helpers for values write their output only after the whole text has passed, so a
 * refused value leaves the setting as it was.
 */
#include "platform/host/command_line.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "version.h"

namespace cli {
namespace {

bool is_option(const std::string& arg) { return arg.rfind("-", 0) == 0; }

bool is_help(const std::string& arg) { return arg == "--help" || arg == "-h"; }

}  // namespace

bool version_asked(const std::vector<std::string>& args, bool stopAtWord) {
    for (const std::string& arg : args) {
        if (is_help(arg) || (stopAtWord && !is_option(arg))) return false;
        if (arg == "--version") return true;
    }
    return false;
}

std::string version_text(const char* program) { return std::string(program) + " " SKARVEL_VERSION_TEXT "\n"; }

std::string own_dir() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path);
    // readlink adds no terminator and cuts a long path without an error, so a full buffer counts
    // as a failure.
    if (n <= 0 || size_t(n) == sizeof path) return ".";
    return std::filesystem::path(std::string(path, size_t(n))).parent_path().string();
}

std::string installed_file(const std::string& installed, const std::string& built) {
    std::string path = (std::filesystem::path(own_dir()) / installed).lexically_normal().string();
    // With an error code, a path that cannot be examined falls back to `built` instead of
    // throwing.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec) ? path : built;
}

std::string quoted(const std::string& value) { return "'" + value + "'"; }

Result read(const std::vector<std::string>& args, size_t& i, const Options& options, const std::string& who,
            bool stopAtWord) {
    const auto bad = [&](const std::string& error) { return Result{Result::Outcome::bad, who + error}; };
    // Help is looked for before any option is applied, so it wins over a mistake earlier on the
    // line.
    for (size_t j = i; j < args.size() && !(stopAtWord && !is_option(args[j])); ++j)
        if (is_help(args[j])) return Result{Result::Outcome::help, ""};
    for (; i < args.size(); ++i) {
        std::string arg = args[i];
        if (stopAtWord && !is_option(arg)) break;
        std::optional<std::string> inlineValue;
        // Splits at the first equals sign only: "--a=b=c" gives the value "b=c".
        if (size_t eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            inlineValue = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        }
        auto option = std::find_if(options.begin(), options.end(), [&](const Option& o) { return arg == o.name; });
        if (option == options.end())
            return bad((is_option(arg) ? "unknown option " : "unexpected argument ") + quoted(args[i]));
        // Refuses "--name=" too: the inline value is present though empty.
        if (!option->takesValue && inlineValue) return bad(arg + " takes no value");
        std::string value;
        // The next argument is consumed as the value even if it starts with a dash, as a negative
        // number does.
        if (option->takesValue) {
            if (inlineValue)
                value = *inlineValue;
            else if (i + 1 < args.size())
                value = args[++i];
            else
                return bad(arg + " needs a value");
        }
        // Options before a refused one have already taken effect.
        if (std::string error = option->use(value); !error.empty()) return bad(error);
    }
    return Result{};
}

std::string file_name(const char* name, const std::string& text, std::string& out) {
    if (text.empty()) return std::string(name) + " must be a file name, not " + quoted(text);
    out = text;
    return "";
}

std::string host_port(const char* name, const std::string& text, std::string& host, uint16_t& port) {
    // The last colon splits, since an IPv6 host has its own: "[::1]:80" gives "::1" and 80.
    size_t colon = text.rfind(':');
    std::string h = colon == std::string::npos ? "" : text.substr(0, colon);
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    uint16_t p = 0;
    // Without a colon `h` is empty, which ends the test before `colon + 1` is used.
    if (h.empty() || !whole(text.substr(colon + 1), uint16_t(1), uint16_t(65535), p))
        return std::string(name) + " must be HOST:PORT with a port from 1 to 65535, not " + quoted(text);
    host = h;
    port = p;
    return "";
}

}  // namespace cli
