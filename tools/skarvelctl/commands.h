// The three commands; each returns the program's exit status and writes
// its results to stdout and its failures, as one line each, to stderr.
#pragma once

#include "cli.h"

namespace skarvelctl {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitBadArguments = 2;

int run(const Invocation& invocation);

}  // namespace skarvelctl
