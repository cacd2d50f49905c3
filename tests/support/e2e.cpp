/*
 * Ends a test's node and turns its reported faults into a test failure, and runs skarvelctl by its
 * built-in path.
 */
#include "tests/support/e2e.h"

#include <gtest/gtest.h>

namespace e2e {

NodeProcess::~NodeProcess() {
    kill();
    // The error output must end before faults() is asked, or a late report could be missed.
    errors().wait_end(5);
    const std::string reported = faults();
    if (!reported.empty()) ADD_FAILURE() << "sweepnode reported: " << reported;
}

std::vector<std::string> skarvelctl_argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv{SKARVELCTL_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

ProgramResult run_skarvelctl(const std::vector<std::string>& args, double seconds) {
    return Process(skarvelctl_argv(args)).finish(seconds);
}

}  // namespace e2e
