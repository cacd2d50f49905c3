// What end-to-end tests use: a real broker, back-end peers, the programs
// with their output, the node in-process, and the waits (tests/support), with
// the one rule of the test framework on top: a node that reports a fault
// fails the test that ran it.
#pragma once

#include <string>
#include <vector>

#include "tests/support/broker.h"
#include "tests/support/node.h"
#include "tests/support/peer.h"
#include "tests/support/poll.h"
#include "tests/support/process.h"
#include "tests/support/transcript.h"

namespace e2e {

// The real sweepnode in a test. A sanitizer's or the kernel's report on its
// standard error fails the running test.
class NodeProcess : public NodeProgram {
public:
    using NodeProgram::NodeProgram;
    ~NodeProcess() override;
};

// skarvelctl's path, then `args`.
std::vector<std::string> skarvelctl_argv(const std::vector<std::string>& args);
// Runs skarvelctl to its end (at most `seconds`).
ProgramResult run_skarvelctl(const std::vector<std::string>& args, double seconds = 30);

}  // namespace e2e
