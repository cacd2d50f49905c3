// sweeprun FILE...: runs scenarios of steps against fresh nodes and brokers.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/command_line.h"
#include "junit.h"
#include "run.h"
#include "scenario.h"

namespace {

const char USAGE[] =
    "usage: sweeprun [--node PATH] [--broker HOST:PORT] [--junit FILE] [-j N] FILE...\n"
    "Runs each scenario FILE (YAML) against a node of its own, started with\n"
    "--panel 0 and the scenario's node options, and a broker of its own; prints\n"
    "one line per step with the kernel time and its verdict.\n"
    "  --node PATH          the sweepnode program (default: the one beside sweeprun)\n"
    "  --broker HOST:PORT   use this broker instead of starting one per scenario\n"
    "  --junit FILE         write a JUnit XML report to FILE\n"
    "  -j N                 run N scenarios side by side (default 1)\n"
    "  --version            show the version and exit\n"
    "Exit status: 0 every scenario passed, 1 one failed, 2 bad usage or a file\n"
    "that cannot be read (FILE:LINE:COLUMN: why).\n";

// Returns the exit status for bad usage, so that main can refuse an argument with a single return
// statement.
int usage(const std::string& why) {
    std::fprintf(stderr, "sweeprun: %s\n%s", why.c_str(), USAGE);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // The broker stays empty unless --broker sets it, and Rig::start then starts one for the
    // scenario.
    sweeprun::Places places{cli::own_dir() + "/sweepnode", "", cli::installed_file(SKARVEL_INSTALLED_BROKER_SCRIPT, SWEEPRUN_BROKER_SCRIPT)};
    std::string junit;
    unsigned jobs = 1;
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        // Moves i on to the option's value, so the loop does not read it again as an option or a
        // file. At the end of the arguments it returns false and leaves *v alone.
        auto value = [&](std::string* v) {
            if (i + 1 >= argc) return false;
            *v = argv[++i];
            return true;
        };
        std::string j;
        if (a == "-h" || a == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (a == "--version") {
            std::fputs(cli::version_text("sweeprun").c_str(), stdout);
            return 0;
        } else if (a == "--node") {
            if (!value(&places.node)) return usage("--node needs a PATH");
        } else if (a == "--broker") {
            if (!value(&places.broker) || places.broker.rfind(':') == std::string::npos)
                return usage("--broker needs HOST:PORT");
        } else if (a == "--junit") {
            if (!value(&junit)) return usage("--junit needs a FILE");
        } else if (a == "-j" || a.rfind("-j", 0) == 0) {
            // Both -j 4 and -j4 are taken. For the joined form the comma expression stores "4" in
            // j and yields false, meaning no error.
            if (a == "-j" ? !value(&j) : (j = a.substr(2), false)) return usage("-j needs a count");
            char* end = nullptr;
            unsigned long n = std::strtoul(j.c_str(), &end, 10);
            // *end catches trailing text such as 4x. strtoul turns -1 into a huge unsigned number
            // and caps an overflow at the largest one, so n > 64 refuses both.
            if (j.empty() || *end || n < 1 || n > 64) return usage("-j takes 1 to 64, not '" + j + "'");
            jobs = unsigned(n);
        } else if (a.size() > 1 && a[0] == '-') {
            return usage("unknown option " + a);
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) return usage("no scenario FILE");

    // Every file is read before anything runs.
    std::vector<sweeprun::Scenario> scenarios(files.size());
    // Reading goes on after a bad file, so one call reports the errors of all of them before it
    // gives up.
    bool unreadable = false;
    for (size_t i = 0; i < files.size(); i++) {
        std::string error;
        if (!sweeprun::load(files[i], &scenarios[i], &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            unreadable = true;
        }
    }
    if (unreadable) return 2;

    // Sized before the threads start: a worker writes only the element whose index it drew, so
    // results needs no lock, and it must not grow while they run.
    std::vector<sweeprun::Result> results(scenarios.size());
    std::mutex printing;
    std::atomic<size_t> next{0};
    auto worker = [&] {
        // next++ hands each index to one worker. With 3 scenarios and 2 workers, indexes 0 to 2
        // are run, then 3 and 4 are drawn and end the two loops.
        for (size_t i; (i = next++) < scenarios.size();) {
            // Side by side, a scenario's lines come out together once it ends.
            results[i] = sweeprun::run(scenarios[i], places, [&](const std::string& line) {
                // With several jobs the report printed below stands in for these lines.
                if (jobs > 1) return;
                std::lock_guard<std::mutex> g(printing);
                std::fputs(line.c_str(), stdout);
                std::fflush(stdout);
            });
            if (jobs > 1) {
                std::lock_guard<std::mutex> g(printing);
                std::fputs(results[i].report.c_str(), stdout);
                std::fflush(stdout);
            }
        }
    };
    std::vector<std::thread> pool;
    // Starts no more threads than there is work for: -j 8 with 3 scenarios gives 3.
    for (unsigned k = 0; k < std::min<size_t>(jobs, scenarios.size()); k++) pool.emplace_back(worker);
    // results may be read only after the joins, which also make the workers' writes visible here.
    for (auto& t : pool) t.join();

    size_t failed = 0;
    for (const auto& r : results) failed += r.passed ? 0 : 1;
    std::printf("%zu passed, %zu failed\n", results.size() - failed, failed);
    // Goes by index, so failures are listed in command-line order whichever scenario ended first.
    for (size_t i = 0; i < results.size(); i++)
        if (!results[i].passed) std::printf("FAILED %s: %s: %s\n", scenarios[i].file.c_str(), scenarios[i].name.c_str(), results[i].failure.c_str());
    if (!junit.empty()) {
        std::ofstream f(junit, std::ios::binary | std::ios::trunc);
        f << sweeprun::junit(scenarios, results);
        // A failed open leaves the stream in an error state that lasts through the write, so this
        // one test covers opening, writing and flushing. The status is then 1 even if every
        // scenario passed.
        if (!f.flush()) {
            std::fprintf(stderr, "sweeprun: cannot write the report %s\n", junit.c_str());
            return 1;
        }
    }
    return failed ? 1 : 0;
}
