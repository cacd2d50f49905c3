// skarvelctl: the back end's tool for skarvel nodes.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"

int main(int argc, char** argv) {
    // A closed standard output shows as EPIPE where it is written.
    std::signal(SIGPIPE, SIG_IGN);
    using skarvelctl::Parsed;
    auto variable = [](const char* name) { const char* v = std::getenv(name); return std::string(v ? v : ""); };
    const skarvelctl::Environment env{variable("SKARVEL_BROKER"), variable("SKARVEL_TOPIC_PREFIX")};
    Parsed parsed = skarvelctl::parse_command_line(std::vector<std::string>(argv + 1, argv + argc), env);
    switch (parsed.outcome) {
    case Parsed::Outcome::help:
        std::fputs(parsed.text.c_str(), stdout);
        return skarvelctl::kExitOk;
    case Parsed::Outcome::bad:
        std::fprintf(stderr, "skarvelctl: %s\n", parsed.text.c_str());
        return skarvelctl::kExitBadArguments;
    case Parsed::Outcome::run: break;
    }
    return skarvelctl::run(parsed.invocation);
}
