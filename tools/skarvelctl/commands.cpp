#include "commands.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "document.h"
#include "requests.h"
#include "session.h"
#include "writers.h"

namespace skarvelctl {

namespace {

int failed(const std::string& why) {
    std::fprintf(stderr, "skarvelctl: %s\n", why.c_str());
    return kExitFailed;
}

bool write_file(const std::string& path, const std::string& content, std::string* error) {
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(content.data(), 1, content.size(), f) == content.size();
    if (f && std::fclose(f) != 0) ok = false;
    if (!ok) *error = "cannot write " + path + ": " + std::strerror(errno);
    return ok;
}

int save(const ScanArgs& s, const Message& m, const Periodogram& p) {
    std::string content;
    switch (s.output) {
    case Output::summary: std::fputs(summary(p).c_str(), stdout); return kExitOk;
    case Output::csv: content = csv(p); break;
    case Output::json: content = m.payload; break;
    case Output::svg: content = svg(p); break;
    }
    std::string error;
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

int scan(const Invocation& inv) {
    const ScanArgs& s = inv.scan;
    std::string error;
    auto session = Session::open(inv.broker, &error);
    if (!session) return failed(error);
    // Subscribed before the job is sent, so the answer cannot be missed;
    // the broker's retained copy of an older document arrives flagged.
    if (!session->subscribe({data_topic(s.node)}, &error) ||
        !session->publish(command_topic(s.node), scan_request(s.fmin, s.fmax, s.nsamples), &error))
        return failed(error);
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(s.timeout));
    while (auto m = session->next(deadline, &error)) {
        if (m->retained) continue;
        std::optional<Periodogram> p = parse_periodogram(m->payload, &error);
        if (!p) return failed("bad periodogram from node " + s.node + ": " + error);
        if (answers(s, *p)) return save(s, *m, *p);
        std::fprintf(stderr, "skarvelctl: passing over a periodogram of another job (%s)\n",
                     periodogram_line(s.node, *p).c_str());
    }
    if (!error.empty()) return failed(error);
    if (stop_requested()) return failed("interrupted");
    return failed("no periodogram from node " + s.node + " within " + number_text(s.timeout) + " s");
}

std::string now_text() {
    std::time_t t = std::time(nullptr);
    std::tm utc;
    gmtime_r(&t, &utc);
    return time_text(utc);
}

int set_time(const Invocation& inv) {
    std::string text = inv.set_time.time.empty() ? now_text() : inv.set_time.time;
    std::string error;
    auto session = Session::open(inv.broker, &error);
    if (!session || !session->publish(kCommandToAllTopic, set_time_request(text), &error))
        return failed(error);
    std::printf("sent the time \"%s\" to every node\n", text.c_str());
    return kExitOk;
}

// "announce MAC ..." or "periodogram MAC ...", from the topic's last level.
std::string watch_line(const Message& m) {
    static const std::string announce = "skarvel/clients/announce/", data = "skarvel/clients/data/";
    bool is_announce = m.topic.rfind(announce, 0) == 0;
    std::string mac = m.topic.substr(is_announce ? announce.size() : data.size());
    std::string error, line;
    if (is_announce) {
        std::optional<Announce> a = parse_announce(m.payload, &error);
        line = a ? announce_line(mac, *a) : "announce " + mac + " invalid: " + error;
    } else {
        std::optional<Periodogram> p = parse_periodogram(m.payload, &error);
        line = p ? periodogram_line(mac, *p) : "periodogram " + mac + " invalid: " + error;
    }
    return m.retained ? line + " (retained)" : line;
}

int watch(const Invocation& inv) {
    std::string error;
    auto session = Session::open(inv.broker, &error);
    if (!session || !session->subscribe({kAnnounceTopics, kDataTopics}, &error))
        return failed(error);
    for (long seen = 0; inv.watch.count == 0 || seen < inv.watch.count; ++seen) {
        std::optional<Message> m = session->next(Clock::time_point::max(), &error);
        if (!m) return error.empty() ? kExitOk : failed(error);
        std::printf("%s\n", watch_line(*m).c_str());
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
    }
    return kExitBadArguments;
}

}  // namespace skarvelctl
