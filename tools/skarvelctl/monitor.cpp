// monitor: a scan job again and again, every periodogram kept as it
// arrives; export: the same files from the store.
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>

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
// The node publishes a document before its main thread has let go of the
// job, and refuses as "in progress" a job that comes sooner: a back-to-back
// monitor leaves it this long.
constexpr auto kNodeSettles = std::chrono::milliseconds(250);

// "1 sweep", "2 sweeps".
std::string sweeps_text(int64_t n) { return std::to_string(n) + (n == 1 ? " sweep" : " sweeps"); }

// Where a run's sweeps go: CSV rows (to a file or stdout), a waterfall, a
// store, in that order.
class Outputs {
public:
    Outputs(const std::string& out, Output output, Format format, Store* store)
        : out_(out), output_(output), format_(format), store_(store) {}

    // `staged`: rows go to a file that takes its name when they are all there.
    bool start(bool staged, std::string* error) {
        if (output_ != Output::csv && !rows_to_stdout()) return true;
        rows_ = std::make_unique<RowFile>();
        return rows_->create(output_ == Output::csv ? out_ : "", staged, error) &&
               rows_->append(csv_start(format_), error);
    }

    // `live`: the waterfall is written anew with this sweep.
    bool add(const Sweep& s, bool live, std::string* error) {
        if (rows_) {
            if (!rows_->append(csv_rows(s, format_), error)) return false;
            ++rows_written_;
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
        if (rows_ && !rows_->commit(error)) return false;
        return output_ != Output::svg || live || fall_.sweeps() == 0 || replace_file(out_, fall_.svg(), error);
    }

    // What was written, for stdout; nothing when the rows went there.
    void report(const std::string& db, int64_t readings, int64_t fmin, int64_t fmax) const {
        size_t written = output_ == Output::svg ? fall_.sweeps() : rows_written_;
        if (output_ == Output::svg && written == 0)
            std::printf("no sweep arrived: %s not written\n", out_.c_str());
        else if (output_ != Output::summary)
            std::printf("wrote %s: %s of %lld readings from %lld Hz to %lld Hz\n", out_.c_str(), sweeps_text(written).c_str(),
                        (long long)readings, (long long)fmin, (long long)fmax);
        if (store_) std::printf("stored %s in %s\n", sweeps_text(stored_).c_str(), db.c_str());
    }

    bool rows_to_stdout() const { return output_ == Output::summary && !store_; }

private:
    std::string out_;
    Output output_;
    Format format_;
    Store* store_;
    std::unique_ptr<RowFile> rows_;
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
    auto ready = start;  // when the node takes the next job
    int missed = 0;
    std::string error;
    for (long i = 1; m.count == 0 || i <= m.count; ++i, due += seconds(m.every)) {
        if (!idle(session, std::max(due, ready), &error)) return failed(error);
        if (stop_requested()) break;
        if (m.duration > 0 && Clock::now() - start >= seconds(m.duration)) break;
        if (!session.publish(topics.command(s.node), job, &error)) {
            if (stop_requested()) break;
            return failed(error);
        }
        Periodogram p;
        std::optional<Message> answer = next_answer(session, s, Clock::now() + seconds(s.timeout), true, p, &error);
        if (!error.empty()) return failed(error);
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
        ready = Clock::now() + kNodeSettles;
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
    Outputs outputs(s.out, s.output, s.format, store.get());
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
    Store::Selection which{e.since, e.until, e.node};
    std::vector<Store::Series> series;
    if (!store->series(which, series, &error)) return failed(error);
    if (series.empty()) return failed("no sweep in store " + store_name(e.db) + " matches");
    if (series.size() > 1) {
        std::string list;
        for (const Store::Series& one : series) list += (list.empty() ? "" : ", ") + series_text(one);
        return failed("the sweeps chosen are of " + std::to_string(series.size()) + " nodes or jobs: " + list +
                      "; choose one with --since, --until or --node");
    }
    Outputs outputs(e.out, e.output, e.format, nullptr);
    if (!outputs.start(true, &error) ||
        !store->each(which, [&](const Sweep& s) { return outputs.add(s, false, &error); }, &error) ||
        !outputs.finish(false, &error))
        return failed(error);
    outputs.report("", series[0].readings, series[0].fmin, series[0].fmax);
    return kExitOk;
}

}  // namespace skarvelctl
