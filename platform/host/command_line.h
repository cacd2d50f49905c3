// The command-line grammar of the host programs (sweepnode, skarvelctl): one
// set of rules and one wording for what is wrong with a command line.
//
// Grammar: `--name VALUE` or `--name=VALUE` for an option that takes a value,
// `--name` alone for one that does not; `--help` or `-h` anywhere among the
// options asks for the help text, whatever else stands there.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace cli {

struct Option {
    const char* name;  // with its dashes: "--heap"
    bool takesValue;
    // Takes the value ("" for an option without one). Returns the error
    // text, empty when the value is taken; an error changes nothing.
    std::function<std::string(const std::string& value)> use;
    // The option's lines in the program's --help, each ending in "\n".
    const char* help = "";
};

using Options = std::vector<Option>;

struct Result {
    enum class Outcome { run, help, bad };
    Outcome outcome = Outcome::run;
    std::string error;  // for bad: "unknown option '--x'", "--fmin needs a value", ...
};

// Reads the options in args[i] onwards and leaves `i` past them. With
// `stopAtWord` the first argument that is not an option ends them (a
// command); otherwise every argument must be an option. Each error is
// prefixed by `who` ("scan: ", or empty).
Result read(const std::vector<std::string>& args, size_t& i, const Options& options,
            const std::string& who = "", bool stopAtWord = false);

// `--version` stands among the options (before a command word with
// `stopAtWord`, as read takes them) and no --help before it.
bool version_asked(const std::vector<std::string>& args, bool stopAtWord = false);

// "PROGRAM VERSION\n", VERSION the project's with the git description of
// the checkout it was built from, e.g. "sweepnode 0.1.0 (git 933757b)".
std::string version_text(const char* program);

// The directory of the running program ("." when /proc cannot tell).
std::string own_dir();

// A file the install puts at `installed` relative to the program's own
// directory, e.g. "../share/skarvel/broker.sh"; where it is not there (a
// program run from its build tree), `built`.
std::string installed_file(const std::string& installed, const std::string& built);

// The value as it appears in an error: in single quotes.
std::string quoted(const std::string& value);

// The text is a whole number from `lo` to `hi`, nothing else around it.
template <class T>
bool whole(const std::string& text, T lo, T hi, T& out) {
    T v;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Takes a whole number from `lo` to `hi` into `out`; else the error text
// "NAME must be WANTED, not 'TEXT'".
template <class T>
std::string whole_value(const char* name, const std::string& text, T lo, T hi, T& out, const char* wanted) {
    if (whole(text, lo, hi, out)) return "";
    return std::string(name) + " must be " + wanted + ", not " + quoted(text);
}

// Takes a file name (any text but the empty one) into `out`; else the error text.
std::string file_name(const char* name, const std::string& text, std::string& out);

// HOST:PORT (an IPv6 host in brackets) with a port from 1 to 65535; the
// error text of --NAME otherwise.
std::string host_port(const char* name, const std::string& text, std::string& host, uint16_t& port);

}  // namespace cli
