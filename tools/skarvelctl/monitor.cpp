// monitor: a scan job again and again, every periodogram kept as it
// arrives; export: the same files from the store.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <vector>

#include "commands.h"
#include "files.h"
#include "requests.h"
#include "rows.h"
#include "store.h"
#include "waterfall.h"
#include "writers.h"

namespace skarvelctl {

namespace {

// A monitor that has not heard from its node this many times in a row stops.
constexpr int kMissedInARow = 3;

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

// "1 sweep", "2 sweeps".
std::string sweeps_text(int64_t n) { return std::to_string(n) + (n == 1 ? " sweep" : " sweeps"); }

// Where a run's sweeps go: CSV rows (to a file or stdout), a waterfall, a
// store, in that order.
class Outputs {
public:
    Outputs(const std::string& out, Output output, const RowLayout& layout, Store* store)
        : out_(out), output_(output), layout_(layout), store_(store) {}

    // `staged`: rows go to a file that takes its name when they are all there.
    bool start(bool staged, std::string* error) {
        if (output_ != Output::csv) return true;
        rows_ = std::make_unique<RowFile>();
        return rows_->create(rows_to_stdout() ? "" : out_, staged, error) &&
               rows_->append(csv_start(layout_), error);
    }

    // `live`: each sweep is written as it arrives, the waterfall anew with
    // it; otherwise the rows go out in large pieces.
    bool add(const Sweep& s, bool live, std::string* error) {
        if (rows_) {
            append_rows(pending_, s, layout_);
            ++rows_written_;
            if ((live || pending_.size() >= kPiece) && !write_pending(error)) return false;
        }
        if (output_ == Output::svg) {
            if (!fall_.add(s)) {
                *error = "a sweep of another node or job: " + periodogram_line(s.node, s.periodogram);
                return false;
            }
            if (live && !replace_file(out_, fall_.svg(), error)) return false;
        }
        if (store_) {
            if (!store_->add(s, error)) return false;
            ++stored_;
        }
        return true;
    }

    bool finish(bool live, std::string* error) {
        if (store_ && !store_->flush(error)) return false;
        if (rows_ && !(write_pending(error) && rows_->commit(error))) return false;
        return output_ != Output::svg || live || fall_.sweeps() == 0 || replace_file(out_, fall_.svg(), error);
    }

    // What was written, on stdout, or on stderr when the rows went there.
    void report(const std::string& db, int64_t readings, int64_t fmin, int64_t fmax) const {
        std::FILE* to = rows_to_stdout() ? stderr : stdout;
        size_t written = output_ == Output::svg ? fall_.sweeps() : rows_written_;
        if (output_ == Output::svg && written == 0)
            std::fprintf(to, "no sweep arrived: %s not written\n", out_.c_str());
        else if (output_ != Output::summary && !rows_to_stdout())
            std::fprintf(to, "wrote %s: %s of %lld readings from %lld Hz to %lld Hz\n", out_.c_str(),
                         sweeps_text(written).c_str(), (long long)readings, (long long)fmin, (long long)fmax);
        if (store_) std::fprintf(to, "stored %s in %s\n", sweeps_text(stored_).c_str(), db.c_str());
    }

    bool rows_to_stdout() const { return output_ == Output::csv && out_ == kStandardOutput; }

private:
    // Rows an export gathers before it writes them.
    static constexpr size_t kPiece = size_t(1) << 20;

    bool write_pending(std::string* error) {
        bool ok = rows_->append(pending_, error);
        pending_.clear();
        return ok;
    }

    std::string out_;
    Output output_;
    RowLayout layout_;
    Store* store_;
    std::unique_ptr<RowFile> rows_;
    std::string pending_;
    Waterfall fall_;
    size_t rows_written_ = 0, stored_ = 0;
};

// Serves the connection until `until`; what arrives meanwhile answers no
// job of this run (a late answer to a missed sweep at most).
bool idle(Session& session, Clock::time_point until, std::string* error) {
    while (session.next(until, error)) {
    }
    return error->empty();
}

std::string sweep_name(long i, long count) {
    return "sweep " + std::to_string(i) + (count ? " of " + std::to_string(count) : "");
}

// Sends the job and waits for its answer until `s.timeout` has passed,
// sending it again each time the wait, doubled each time, ends unanswered.
std::optional<Message> ask(Session& session, const std::string& topic, const std::string& job, const ScanArgs& s,
                           Pace& pace, Periodogram& p, std::string* error) {
    const auto deadline = Clock::now() + seconds(s.timeout);
    for (auto wait = pace.bound();; wait *= 2) {
        // The node's time is counted from the last send: the ones before it
        // were refused, or it answers them as it would this one.
        const auto sent = Clock::now();
        if (!session.publish(topic, job, error)) return std::nullopt;
        std::optional<Message> answer = next_answer(session, s, std::min(sent + wait, deadline), true, p, error);
        if (answer) pace.took(Clock::now() - sent);
        if (answer || !error->empty() || stop_requested() || Clock::now() >= deadline) return answer;
    }
}

// The sweeps of a monitor; the exit status.
int sweeps(Session& session, const Invocation& inv, Outputs& outputs) {
    const MonitorArgs& m = inv.monitor;
    const ScanArgs& s = m.sweep;
    Topics topics{inv.topic_prefix};
    const std::string job = scan_request(s.fmin, s.fmax, s.nsamples);
    // Progress on a terminal that the rows do not share.
    const bool show = !(outputs.rows_to_stdout() && isatty(STDOUT_FILENO));
    const auto start = Clock::now();
    auto due = start;  // when the next sweep starts at the earliest
    Pace pace;
    int missed = 0;
    std::string error;
    for (long i = 1; m.count == 0 || i <= m.count; ++i, due += seconds(m.every)) {
        if (!idle(session, due, &error)) return failed(error);
        if (stop_requested()) break;
        if (m.duration > 0 && Clock::now() - start >= seconds(m.duration)) break;
        Periodogram p;
        std::optional<Message> answer = ask(session, topics.command(s.node), job, s, pace, p, &error);
        if (!error.empty()) {
            if (stop_requested()) break;
            return failed(error);
        }
        if (!answer) {
            // A stop ends the run here only when no answer came: one that did is written.
            if (stop_requested()) break;
            note(sweep_name(i, m.count) + " missed: no periodogram from node " + s.node + " within " +
                 number_text(s.timeout) + " s");
            if (++missed == kMissedInARow)
                return failed("stopping: " + std::to_string(kMissedInARow) + " sweeps missed in a row");
            continue;
        }
        missed = 0;
        Sweep sweep{s.node, int64_t(std::time(nullptr)), std::move(p)};
        if (!outputs.add(sweep, true, &error)) return failed(error);
        if (show) progress(sweep_name(i, m.count) + ", strongest " + strongest_text(sweep.periodogram));
    }
    progress("");
    return kExitOk;
}

std::string series_text(const Store::Series& s) {
    return s.node + " " + std::to_string(s.fmin) + "-" + std::to_string(s.fmax) + " Hz x " +
           std::to_string(s.readings) + " (" + sweeps_text(s.sweeps) + ")";
}

}  // namespace

int monitor(const Invocation& inv) {
    const MonitorArgs& m = inv.monitor;
    const ScanArgs& s = m.sweep;
    std::string error;
    // The store and the broker before the file: a run that cannot start
    // leaves the file of the last one.
    std::unique_ptr<Store> store;
    if (!m.db.empty() && !(store = Store::open(m.db, Store::Access::write, &error))) return failed(error);
    auto session = Session::open(inv.broker, &error);
    if (!session || !session->subscribe({Topics{inv.topic_prefix}.data(s.node)}, &error)) return failed(error);
    Outputs outputs(s.out, s.output, {s.format, true, s.inf_as}, store.get());
    if (!outputs.start(false, &error)) return failed(error);
    int status = sweeps(*session, inv, outputs);
    if (!outputs.finish(true, &error)) return failed(error);
    outputs.report(store_name(m.db), s.nsamples / 4, s.fmin, s.fmax);
    return status;
}

int export_store(const Invocation& inv) {
    const ExportArgs& e = inv.export_;
    std::string error;
    auto store = Store::open(e.db, Store::Access::read, &error);
    if (!store) return failed(error);
    const Store::Selection which{e.since, e.until, e.node};
    // One pass over the sweeps, which stops at the first of another series
    // (the staged file then goes); only then is the store asked which
    // series the choice holds, a pass as long as the export's own.
    Outputs outputs(e.out, e.output, {e.format, true, e.inf_as}, nullptr);
    std::optional<Store::Series> first;
    bool mixed = false;
    auto add = [&](const Sweep& s) {
        const Periodogram& p = s.periodogram;
        const auto readings = int64_t(p.levels.size());
        if (!first) first = Store::Series{s.node, p.fmin, p.fmax, readings, 0};
        mixed = s.node != first->node || p.fmin != first->fmin || p.fmax != first->fmax || readings != first->readings;
        return !mixed && outputs.add(s, false, &error);
    };
    if (!outputs.start(true, &error)) return failed(error);
    if (!store->each(which, add, &error) && !mixed) return failed(error);
    if (!first || mixed) {
        std::vector<Store::Series> series;
        if (!store->series(which, series, &error)) return failed(error);
        if (series.empty()) return failed("no sweep in store " + store_name(e.db) + " matches");
        std::string list;
        for (const Store::Series& one : series) list += (list.empty() ? "" : ", ") + series_text(one);
        return failed("the sweeps chosen are of " + std::to_string(series.size()) + " nodes or jobs: " + list +
                      "; choose one with --since, --until or --node");
    }
    if (!outputs.finish(false, &error)) return failed(error);
    outputs.report("", first->readings, first->fmin, first->fmax);
    return kExitOk;
}

}  // namespace skarvelctl
