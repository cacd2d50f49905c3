// monitor: a scan job again and again, every periodogram kept as it
// arrives; export: the same files from the store.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <deque>
#include <map>
#include <set>
#include <memory>
#include <vector>

#include "commands.h"
#include "files.h"
#include "nodes.h"
#include "requests.h"
#include "rows.h"
#include "scan/sweep_plan.h"
#include "store.h"
#include "waterfall.h"
#include "writers.h"

namespace skarvelctl {

namespace {

// A monitor that has not heard from its node this many times in a row stops.
constexpr int kMissedInARow = 3;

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

}  // namespace

std::map<std::string, Periodogram> ask(Session& session, const Topics& topics, const std::vector<std::string>& nodes,
                                      const ScanArgs& s, Pace& pace, std::string* error,
                                      std::map<std::string, std::string>* documents) {
    const std::string job = scan_request(s.fmin, s.fmax, s.nsamples);
    const auto deadline = Clock::now() + seconds(s.timeout);
    std::set<std::string> pending(nodes.begin(), nodes.end());
    std::map<std::string, Periodogram> answers;
    for (auto wait = pace.bound();; wait *= 2) {
        // The node's time is counted from the last send: the ones before it
        // were refused, or it answers them as it would this one.
        const auto sent = Clock::now();
        for (const std::string& mac : pending)
            if (!session.publish(topics.command(mac), job, error)) return answers;
        const auto until = std::min(sent + wait, deadline);
        while (!pending.empty()) {
            std::optional<Message> m = session.next(until, error);
            if (!m) break;
            const std::string mac = topics.origin(m->topic).mac;
            if (m->retained || !pending.count(mac)) continue;
            std::string why;
            std::optional<Periodogram> got = parse_periodogram(m->payload, &why);
            if (!got) {
                note("passing over a bad periodogram from node " + mac + ": " + why);
            } else if (!answers_job(s, *got)) {
                note("passing over a periodogram of another job (" + periodogram_line(mac, *got) + ")");
            } else {
                pace.took(Clock::now() - sent);
                answers[mac] = std::move(*got);
                if (documents) (*documents)[mac] = std::move(m->payload);
                pending.erase(mac);
            }
        }
        if (pending.empty() || !error->empty() || stop_requested() || Clock::now() >= deadline) return answers;
    }
}

namespace {

// The sweeps of a monitor; the exit status. A node that leaves 3 sweeps
// in a row unanswered gets no more jobs; with none left the monitor stops.
int sweeps(Session& session, const Invocation& inv, std::vector<std::string> nodes,
           std::map<std::string, std::unique_ptr<Outputs>>& outputs) {
    const MonitorArgs& m = inv.monitor;
    const ScanArgs& s = m.sweep;
    Topics topics{inv.topic_prefix};
    // Progress on a terminal that the rows do not share.
    const bool show = !(outputs.begin()->second->rows_to_stdout() && isatty(STDOUT_FILENO));
    const auto start = Clock::now();
    auto due = start;  // when the next sweep starts at the earliest
    Pace pace;
    std::map<std::string, int> missed;
    std::string error;
    for (long i = 1; m.count == 0 || i <= m.count; ++i, due += seconds(m.every)) {
        if (!idle(session, due, &error)) return failed(error);
        if (stop_requested()) break;
        if (m.duration > 0 && Clock::now() - start >= seconds(m.duration)) break;
        std::map<std::string, Periodogram> answers = ask(session, topics, nodes, s, pace, &error);
        if (!error.empty() && !stop_requested()) return failed(error);
        const int64_t now = int64_t(std::time(nullptr));
        std::string strongest;
        for (auto& [mac, p] : answers) {
            Sweep sweep{mac, now, std::move(p)};
            if (!outputs[mac]->add(sweep, true, &error)) return failed(error);
            strongest = strongest_text(sweep.periodogram);
        }
        // A stop ends the run here: what did come is written.
        if (stop_requested()) break;
        for (auto it = nodes.begin(); it != nodes.end();) {
            if (answers.count(*it)) {
                missed[*it] = 0;
                ++it;
                continue;
            }
            note(sweep_name(i, m.count) + " missed: no periodogram from node " + *it + " within " +
                 number_text(s.timeout) + " s");
            if (++missed[*it] < kMissedInARow) {
                ++it;
            } else if (nodes.size() == 1) {
                return failed("stopping: " + std::to_string(kMissedInARow) + " sweeps missed in a row");
            } else {
                note("node " + *it + " missed " + std::to_string(kMissedInARow) + " sweeps in a row: no more jobs to it");
                it = nodes.erase(it);
            }
        }
        if (show && !answers.empty())
            progress(sweep_name(i, m.count) + (nodes.size() > 1 ? ", " + std::to_string(answers.size()) + " nodes" : "") +
                     ", strongest " + strongest);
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
    const Topics topics{inv.topic_prefix};
    std::string error;
    // The store and the broker before the file: a run that cannot start
    // leaves the file of the last one.
    std::unique_ptr<Store> store;
    if (!m.db.empty() && !(store = Store::open(m.db, Store::Access::write, &error))) return failed(error);
    auto session = Session::open(inv.broker, &error);
    if (!session) return failed(error);
    const bool all = s.node == kAllNodes;
    std::vector<std::string> nodes = all ? every_node(*session, topics, s) : std::vector<std::string>{s.node};
    if (nodes.empty()) return kExitFailed;
    std::vector<std::string> data;
    for (const std::string& mac : nodes) data.push_back(topics.data(mac));
    if (!session->subscribe(data, &error)) return failed(error);
    std::map<std::string, std::unique_ptr<Outputs>> outputs;
    for (const std::string& mac : nodes) {
        auto& o = outputs[mac] =
            std::make_unique<Outputs>(all ? node_file(s.out, mac) : s.out, s.output,
                                     RowLayout{s.format, true, s.inf_as}, store.get());
        if (!o->start(false, &error)) return failed(error);
    }
    int status = sweeps(*session, inv, nodes, outputs);
    for (auto& [mac, o] : outputs) {
        if (!o->finish(true, &error)) return failed(error);
        o->report(store_name(m.db), readings_requested(s.nsamples), s.fmin, s.fmax);
    }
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
