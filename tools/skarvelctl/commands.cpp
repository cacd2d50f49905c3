#include "commands.h"

#include <cstdio>
#include <ctime>

#include <unistd.h>

#include "files.h"
#include "requests.h"
#include "rows.h"
#include "writers.h"

namespace skarvelctl {

namespace {

std::string g_progress;  // the progress line on show, if any

}  // namespace

void progress(const std::string& text) {
    static const bool terminal = isatty(STDERR_FILENO);
    if (!terminal || (text.empty() && g_progress.empty())) return;
    // Back to the line's start, the text, the rest of the old line cleared.
    if (text.empty()) std::fputs("\n", stderr);
    else std::fprintf(stderr, "\r%s\033[K", text.c_str());
    g_progress = text;
}

void note(const std::string& text) {
    if (!g_progress.empty()) std::fputs("\r\033[K", stderr);
    std::fprintf(stderr, "skarvelctl: %s\n", text.c_str());
    if (!g_progress.empty()) std::fputs(g_progress.c_str(), stderr);
}

Clock::duration seconds(double s) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

int failed(const std::string& why) {
    progress("");
    note(why);
    return kExitFailed;
}

namespace {

// The rows of one sweep: a table without the time, rtl_power with the time
// of arrival.
std::string rows(const ScanArgs& s, const Periodogram& p) {
    const RowLayout layout{s.format, false};
    std::string out = csv_start(layout);
    append_rows(out, {s.node, int64_t(std::time(nullptr)), p}, layout);
    return out;
}

int save(const ScanArgs& s, const Message& m, const Periodogram& p) {
    std::string content, error;
    switch (s.output) {
    case Output::summary: std::fputs(summary(p).c_str(), stdout); return kExitOk;
    case Output::csv: content = rows(s, p); break;
    case Output::json: content = m.payload; break;
    case Output::svg: content = svg(p); break;
    }
    if (s.out == kStandardOutput) {
        RowFile out;
        return out.create("", false, &error) && out.append(content, &error) ? kExitOk : failed(error);
    }
    if (!write_file(s.out, content, &error)) return failed(error);
    std::printf("wrote %s: %zu readings from %lld Hz to %lld Hz\n", s.out.c_str(), p.levels.size(),
                (long long)p.fmin, (long long)p.fmax);
    return kExitOk;
}

// The answer to this job carries its range and count; a document of
// another client's job is passed over.
bool answers(const ScanArgs& s, const Periodogram& p) {
    return p.fmin == s.fmin && p.fmax == s.fmax && int64_t(p.levels.size()) == s.nsamples / 4;
}

}  // namespace

std::optional<Message> next_answer(Session& session, const ScanArgs& s, Clock::time_point deadline,
                                   bool pass_bad, Periodogram& p, std::string* error) {
    while (auto m = session.next(deadline, error)) {
        if (m->retained) continue;
        std::string why;
        std::optional<Periodogram> got = parse_periodogram(m->payload, &why);
        if (!got && !pass_bad) {
            *error = "bad periodogram from node " + s.node + ": " + why;
            return std::nullopt;
        }
        if (!got) {
            note("passing over a bad periodogram from node " + s.node + ": " + why);
        } else if (!answers(s, *got)) {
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

int scan(const Invocation& inv) {
    const ScanArgs& s = inv.scan;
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
    if (auto m = next_answer(*session, s, Clock::now() + seconds(s.timeout), false, p, &error)) return save(s, *m, p);
    if (!error.empty()) return failed(error);
    if (stop_requested()) return failed("interrupted");
    return failed("no periodogram from node " + s.node + " within " + number_text(s.timeout) + " s");
}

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
        line = a ? announce_line(from.mac, *a) : "announce " + from.mac + " invalid: " + error;
    } else {
        std::optional<Periodogram> p = parse_periodogram(m.payload, &error);
        line = p ? periodogram_line(from.mac, *p) : "periodogram " + from.mac + " invalid: " + error;
    }
    return m.retained ? line + " (retained)" : line;
}

int watch(const Invocation& inv) {
    Topics topics{inv.topic_prefix};
    std::string error;
    auto session = Session::open(inv.broker, &error);
    if (!session || !session->subscribe({topics.every_announce(), topics.every_data()}, &error))
        return failed(error);
    for (long seen = 0; inv.watch.count == 0 || seen < inv.watch.count; ++seen) {
        std::optional<Message> m = session->next(Clock::time_point::max(), &error);
        if (!m) return error.empty() ? kExitOk : failed(error);
        std::printf("%s\n", watch_line(topics, *m).c_str());
        std::fflush(stdout);
    }
    return kExitOk;
}

}  // namespace

int run(const Invocation& inv) {
    stop_on_signals();
    switch (inv.command) {
    case Command::scan: return scan(inv);
    case Command::set_time: return set_time(inv);
    case Command::watch: return watch(inv);
    case Command::monitor: return monitor(inv);
    case Command::export_: return export_store(inv);
    case Command::serve: return serve(inv);
    }
    return kExitBadArguments;
}

}  // namespace skarvelctl
