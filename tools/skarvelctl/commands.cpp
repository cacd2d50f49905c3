/*
 * Dispatches a parsed command line to its command and carries out the one-shot scan, the time
 * broadcast and the live watch itself. Each of these opens a session with the broker, publishes or
 * subscribes on topics built from the prefix, and turns the documents that come back into text. A
 * scan's messages pass through next_answer() or ask(), are parsed once, and end in save(), which
 * picks the form and the destination. Failures travel up as an error string and leave through
 * failed(). The progress line and the notes share stderr through one global string, so that
 * neither overwrites the other.
 */
#include "commands.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include <unistd.h>

#include "files.h"
#include "nodes.h"
#include "json.h"
#include "requests.h"
#include "rows.h"
#include "scan/sweep_plan.h"
#include "writers.h"

namespace skarvelctl {

namespace {

// Empty means that no line is on show, which stays so for the whole run when stderr is not a
// terminal.
std::string g_progress;  // the progress line on show, if any

}  // namespace

void progress(const std::string& text) {
    static const bool terminal = isatty(STDERR_FILENO);
    // Ending a line that was never begun prints nothing, so failed() can call this without
    // checking first.
    if (!terminal || (text.empty() && g_progress.empty())) return;
    // Back to the line's start, the text, the rest of the old line cleared.
    if (text.empty()) std::fputs("\n", stderr);
    else std::fprintf(stderr, "\r%s\033[K", text.c_str());
    // After an empty text this is empty again, and the next note() neither clears nor redraws
    // anything.
    g_progress = text;
}

// The progress line has no newline of its own: it is wiped, the note takes its place, and the line
// is drawn again underneath.
void note(const std::string& text) {
    if (!g_progress.empty()) std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "skarvelctl: %s\n", text.c_str());
    if (!g_progress.empty()) std::fputs(g_progress.c_str(), stderr);
}

// Fractions survive down to the clock's tick and the rest is cut toward zero: 0.25 becomes 250 ms.
Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// The progress line is ended first, so it stays on the screen above the reason instead of being
// wiped and redrawn by note().
int failed(const std::string& why) {
    progress("");
    note(why);
    return kExitFailed;
}

namespace {

// The rows of one sweep: a table without the time, rtl_power with the time
// of arrival.
std::string rows(const ScanArgs& s, const Periodogram& p) {
    const RowLayout layout{s.format, false, s.inf_as};
    std::string out = csv_start(layout);
    append_rows(out, {s.node, int64_t(std::time(nullptr)), p}, layout);
    return out;
}

int save(const ScanArgs& s, const Message& m, const Periodogram& p) {
    std::string content, error;
    switch (s.output) {
    // A summary goes to standard output whatever s.out holds.
    case Output::summary: return write_standard_output(summary(p), &error) ? kExitOk : failed(error);
    case Output::csv: content = rows(s, p); break;
    // The payload goes out byte for byte as the node sent it, not rebuilt from `p`; this is why
    // the message is passed along with its parsed form.
    case Output::json: content = m.payload; break;
    case Output::svg: content = svg(p); break;
    }
    if (s.out == kStandardOutput) return write_standard_output(content, &error) ? kExitOk : failed(error);
    if (!write_file(s.out, content, &error)) return failed(error);
    // Reached only when the content went to a file, so this line never mixes with rows or a
    // document on standard output.
    std::printf("wrote %s: %zu readings from %lld Hz to %lld Hz\n", s.out.c_str(), p.levels.size(),
                (long long)p.fmin, (long long)p.fmax);
    return kExitOk;
}

}  // namespace

// The answer to this job carries its range and count; a document of
// another client's job is passed over.
bool answers_job(const ScanArgs& s, const Periodogram& p) {
    // The count is compared after readings_requested() has converted nsamples, as the job and the
    // document need not state the same number. Nothing here identifies the sender: a document made
    // for another client's identical job is accepted too.
    return p.fmin == s.fmin && p.fmax == s.fmax && int64_t(p.levels.size()) == readings_requested(s.nsamples);
}

// `deadline` is a point in time, so messages passed over do not lengthen the wait. `p` is written
// only on success, and the returned message still holds the raw payload that save() needs for
// JSON.
std::optional<Message> next_answer(Session& session, const ScanArgs& s, Clock::time_point deadline,
                                   bool pass_bad, Periodogram& p, std::string* error) {
    while (auto m = session.next(deadline, error)) {
        // Tested before parsing, so a broken retained document neither ends the wait nor draws a
        // note.
        if (m->retained) continue;
        // Kept apart from `error`, which callers read as a fatal failure: a bad document that is
        // merely passed over must leave `error` alone.
        std::string why;
        std::optional<Periodogram> got = parse_periodogram(m->payload, &why);
        if (!got && !pass_bad) {
            *error = "bad periodogram from node " + s.node + ": " + why;
            return std::nullopt;
        }
        if (!got) {
            note("passing over a bad periodogram from node " + s.node + ": " + why);
        } else if (!answers_job(s, *got)) {
            note("passing over a periodogram of another job (" + periodogram_line(s.node, *got) + ")");
        } else {
            p = std::move(*got);
            return m;
        }
    }
    return std::nullopt;
}

std::string now_text() {
    std::time_t t = std::time(nullptr);
    std::tm utc;
    gmtime_r(&t, &utc);
    return time_text(utc);
}

namespace {

// Every node heard, each answer saved to that node's file.
int scan_all(const Invocation& inv) {
    // A copy, because the node and the file name are changed for each node below.
    ScanArgs s = inv.scan;
    Topics topics{inv.topic_prefix};
    std::string error;
    auto session = Session::open(inv.broker, &error);
    if (!session) return failed(error);
    std::vector<std::string> nodes = every_node(*session, topics, s);
    if (nodes.empty()) return kExitFailed;
    std::vector<std::string> data;
    for (const std::string& mac : nodes) data.push_back(topics.data(mac));
    // All data topics are subscribed before ask() sends the first job, so that an early answer is
    // not lost.
    if (!session->subscribe(data, &error)) return failed(error);
    Pace pace;
    std::map<std::string, std::string> documents;
    std::map<std::string, Periodogram> answers = ask(*session, topics, nodes, s, pace, &error, &documents);
    // A lost connection shows in `error`, not in the map; answers already gathered are then not
    // saved.
    if (!error.empty()) return failed(error);
    int status = kExitOk;
    // The name as given, since s.out is overwritten in the loop; without it the second node's file
    // name would be built from the first one's.
    const std::string out = s.out;
    for (const std::string& mac : nodes) {
        auto it = answers.find(mac);
        // A silent node makes the exit status a failure, but the answers of the others are still
        // saved.
        if (it == answers.end()) {
            note("no periodogram from node " + mac + " within " + number_text(s.timeout) + " s");
            status = kExitFailed;
            continue;
        }
        // rows() and the file's contents take the node from here, where "all" stood before.
        s.node = mac;
        if (!out.empty()) s.out = node_file(out, mac);
        if (save(s, Message{topics.data(mac), documents[mac], false}, it->second) != kExitOk) status = kExitFailed;
    }
    return status;
}

int scan(const Invocation& inv) {
    const ScanArgs& s = inv.scan;
    if (s.node == kAllNodes) return scan_all(inv);
    Topics topics{inv.topic_prefix};
    std::string error;
    auto session = Session::open(inv.broker, &error);
    if (!session) return failed(error);
    // Subscribed before the job is sent, so the answer cannot be missed;
    // the broker's retained copy of an older document arrives flagged.
    if (!session->subscribe({topics.data(s.node)}, &error) ||
        !session->publish(topics.command(s.node), scan_request(s.fmin, s.fmax, s.nsamples), &error))
        return failed(error);
    Periodogram p;
    // The time-out starts once the job has been sent, so connecting does not use it up.
    if (auto m = next_answer(*session, s, Clock::now() + seconds(s.timeout), false, p, &error)) return save(s, *m, p);
    // An empty result has three causes, told apart in this order: a failure that left a text, a
    // stop asked by the user, and otherwise the deadline.
    if (!error.empty()) return failed(error);
    if (stop_requested()) return failed("interrupted");
    return failed("no periodogram from node " + s.node + " within " + number_text(s.timeout) + " s");
}

// No reply is awaited: success means that the message was published, not that a node has set its
// clock.
int set_time(const Invocation& inv) {
    std::string text = inv.set_time.time.empty() ? now_text() : inv.set_time.time;
    std::string error;
    auto session = Session::open(inv.broker, &error);
    if (!session || !session->publish(Topics{inv.topic_prefix}.command_to_all(), set_time_request(text), &error))
        return failed(error);
    std::printf("sent the time \"%s\" to every node\n", text.c_str());
    return kExitOk;
}

// "announce MAC ..." or "periodogram MAC ...", from the topic's last level.
std::string watch_line(const Topics& topics, const Message& m) {
    Topics::Origin from = topics.origin(m.topic);
    std::string error, line;
    if (from.announce) {
        std::optional<Announce> a = parse_announce(m.payload, &error);
        line = a ? announce_line(from.mac, *a) : "announce " + inert(from.mac) + " invalid: " + error;
    } else {
        std::optional<Periodogram> p = parse_periodogram(m.payload, &error);
        line = p ? periodogram_line(from.mac, *p) : "periodogram " + inert(from.mac) + " invalid: " + error;
    }
    return m.retained ? line + " (retained)" : line;
}

// The same as one JSON object: the node's fields as the document gave them,
// a zero reading as null (JSON has no -inf), a bad document's reason.
std::string watch_json(const Topics& topics, const Message& m) {
    // Both kinds of message share the opening built here, and each return closes the object. A
    // document that fails to parse falls through to the last return, which adds the reason.
    Topics::Origin from = topics.origin(m.topic);
    std::string error, out = std::string("{\"type\": \"") + (from.announce ? "announce" : "periodogram") +
                             "\", \"node\": " + json::quoted(from.mac) +
                             ", \"retained\": " + (m.retained ? "true" : "false");
    if (from.announce) {
        if (std::optional<Announce> a = parse_announce(m.payload, &error))
            return out + ", \"mac_address\": " + json::quoted(a->mac_address) + ", \"short_name\": " +
                   json::quoted(a->short_name) + ", \"ip\": " + json::quoted(a->ip_addr) +
                   ", \"latitude\": " + a->latitude + ", \"longitude\": " + a->longitude + "}";
    } else if (std::optional<Periodogram> p = parse_periodogram(m.payload, &error)) {
        out += ", \"timestamp\": " + json::quoted(p->timestamp) + ", \"mac_address\": " +
               json::quoted(p->mac_address) + ", \"fmin\": " + std::to_string(p->fmin) +
               ", \"fmax\": " + std::to_string(p->fmax) + ", \"step\": " + std::to_string(p->step()) +
               ", \"levels\": [";
        // Parsing has already refused NaN and plus infinity, so an infinite level here can only be
        // a zero reading.
        for (size_t i = 0; i < p->levels.size(); ++i)
            out += (i ? ", " : "") + (std::isinf(p->levels[i]) ? std::string("null") : number_text(p->levels[i]));
        return out + "]}";
    }
    return out + ", \"error\": " + json::quoted(error) + "}";
}

int watch(const Invocation& inv) {
    Topics topics{inv.topic_prefix};
    std::string error;
    auto session = Session::open(inv.broker, &error);
    if (!session || !session->subscribe({topics.every_announce(), topics.every_data()}, &error))
        return failed(error);
    // Each message received counts, retained and invalid ones included. A count of 0 never ends
    // the loop.
    for (long seen = 0; inv.watch.count == 0 || seen < inv.watch.count; ++seen) {
        // With no deadline to pass, nothing with an empty `error` means that a stop was asked,
        // which is the normal end of a watch.
        std::optional<Message> m = session->next(Clock::time_point::max(), &error);
        if (!m) return error.empty() ? kExitOk : failed(error);
        const std::string line = inv.watch.json ? watch_json(topics, *m) : watch_line(topics, *m);
        if (!write_standard_output(line + "\n", &error)) return failed(error);
    }
    return kExitOk;
}

}  // namespace

int run(const Invocation& inv) {
    // Comes before any command, so that the waits inside them can end on a signal and
    // stop_requested() can report it.
    stop_on_signals();
    // There is no default case, so a compiler can warn when a new Command is not handled; the
    // return below serves only values outside the enum.
    switch (inv.command) {
    case Command::scan: return scan(inv);
    case Command::set_time: return set_time(inv);
    case Command::watch: return watch(inv);
    case Command::monitor: return monitor(inv);
    case Command::export_: return export_store(inv);
    case Command::serve: return serve(inv);
    case Command::nodes: return nodes(inv);
    }
    return kExitBadArguments;
}

}  // namespace skarvelctl
