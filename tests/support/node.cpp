#include "tests/support/node.h"

#include <sstream>

#include "platform/host/devices.h"

namespace e2e {
namespace {

std::vector<std::string> with_program(const std::vector<std::string>& args) {
    std::vector<std::string> argv{SWEEPNODE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

}  // namespace

NodeProgram::NodeProgram(const std::vector<std::string>& args, Input input) : Process(with_program(args), {}, input) {}

std::vector<std::string> NodeProgram::args_for(const std::string& broker, double timeScale,
                                               const std::vector<std::string>& more) {
    // The stream writes 0.5 as 0.5, where std::to_string would give 0.500000.
    std::ostringstream scale;
    scale << timeScale;
    std::vector<std::string> args{"--time-scale", scale.str(), "--broker", broker};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

std::string NodeProgram::faults() {
    // One match returns the whole of standard error, so that the report comes with its context.
    const std::string errs = errors().text();
    for (const char* fault : {"Sanitizer", "runtime error:", "kernel fault"})
        if (errs.find(fault) != std::string::npos) return errs;
    return "";
}

LocalNode::LocalNode(const host::Board& board) : console_(host::uart_take_output) {
    // Capture is switched on before the boot, so that what the boot prints can reach the
    // transcript.
    host::uart_capture(true);
    host::boot(board, &error_);
}

}  // namespace e2e
