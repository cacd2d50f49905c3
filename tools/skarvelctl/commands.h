// The commands; each returns the program's exit status and writes its
// results to stdout and its failures, as one line each, to stderr.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <algorithm>
#include <vector>
#include <string>

#include "cli.h"
#include "document.h"
#include "requests.h"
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

// How long the node takes for the job, learned from the last sweeps. The
// node publishes a document before its main thread has let go of the job
// and refuses, without a word to the back end, a job that comes sooner; a
// job unanswered for well beyond the node's pace was refused and goes
// again. A job sent again while the node is still at it is refused in turn,
// so a guess too short costs nothing but a message.
class Pace {
public:
    Clock::duration bound() const {
        if (recent_.empty()) return kFirst;
        std::vector<Clock::duration> d(recent_.begin(), recent_.end());
        std::nth_element(d.begin(), d.begin() + d.size() / 2, d.end());
        return 2 * d[d.size() / 2] + kSlack;
    }
    void took(Clock::duration d) {
        recent_.push_back(d);
        if (recent_.size() > kKept) recent_.pop_front();
    }

private:
    static constexpr size_t kKept = 8;
    static constexpr Clock::duration kFirst = std::chrono::seconds(1);
    static constexpr Clock::duration kSlack = std::chrono::milliseconds(20);
    std::deque<Clock::duration> recent_;
};

// Whether a periodogram answers job `s`: its range and count.
bool answers_job(const ScanArgs& s, const Periodogram& p);

// Sends job `s` to each node and waits for their answers until `s.timeout`
// has passed, sending it again to the nodes still silent each time the
// wait, doubled each time, ends. The answers by node; `error` set when the
// connection failed. `documents`, when given, gets each answer as it came.
std::map<std::string, Periodogram> ask(Session& session, const Topics& topics, const std::vector<std::string>& nodes,
                                      const ScanArgs& s, Pace& pace, std::string* error,
                                      std::map<std::string, std::string>* documents = nullptr);

// The monitor, export and serve commands.
int monitor(const Invocation& invocation);
int export_store(const Invocation& invocation);
int serve(const Invocation& invocation);

}  // namespace skarvelctl
