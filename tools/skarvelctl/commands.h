// The commands; each returns the program's exit status and writes its
// results to stdout and its failures, as one line each, to stderr.
#pragma once

#include <optional>
#include <string>

#include "cli.h"
#include "document.h"
#include "session.h"

namespace skarvelctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitBadArguments = 2;

int run(const Invocation& invocation);

// What the commands share.

// "skarvelctl: TEXT" on stderr, below a progress line if one is shown.
void note(const std::string& text);
// note(), then the failing exit status.
int failed(const std::string& why);
// A time-out or interval of the command line as the clock counts it.
Clock::duration seconds(double s);
// A line on stderr that the next one replaces, shown only on a terminal;
// an empty text ends it.
void progress(const std::string& text);

// The next periodogram that answers job `s` before `deadline`. Retained
// documents are passed over, other jobs' too (with a note). A document
// that is not a periodogram ends the wait with `error` set, or with
// `pass_bad` gets a note. Nothing, with `error` empty: the deadline passed
// or a stop was asked.
std::optional<Message> next_answer(Session& session, const ScanArgs& s, Clock::time_point deadline,
                                   bool pass_bad, Periodogram& p, std::string* error);

// The current UTC time as set-time sends it.
std::string now_text();

// The monitor, export and serve commands.
int monitor(const Invocation& invocation);
int export_store(const Invocation& invocation);
int serve(const Invocation& invocation);

}  // namespace skarvelctl
