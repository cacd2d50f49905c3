// skarvelctl: the back end's tool for skarvel nodes.
#include <cstdio>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"

int main(int argc, char** argv) {
    using skarvelctl::Parsed;
    Parsed parsed = skarvelctl::parse_command_line(std::vector<std::string>(argv + 1, argv + argc));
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
