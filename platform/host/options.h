// The virtual board's options, given on the command line of sweepnode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct AccessPoint {
    std::string name;
    std::string passphrase;  // empty: open network
};

struct Options {
    double timeScale = 1.0;
    std::string traceFile;
    size_t heapBytes = 32768;
    bool hwTiming = false;
    std::string rfScene;       // empty: the built-in scene
    uint32_t rfSeed = 1;
    bool noDefaultAp = false;  // --no-ap
    std::vector<AccessPoint> aps;
    uint32_t joinMs = 1500;
    uint8_t mac[6] = {0x98, 0x84, 0xe3, 0xf6, 0x64, 0x3f};
    std::string brokerHost;    // empty: the configured name through the resolver
    uint16_t brokerPort = 0;
    bool apRole = false;       // the processor comes up in the access-point role
    std::string vcdFile;
    bool panel = false;        // --panel [HOST:]PORT
    std::string panelHost = "127.0.0.1";
    uint16_t panelPort = 0;    // 0: a free one
};

Options& options();

// Parses argv into options(). 0: run; 1: --help printed; 2: bad usage,
// `error` says why.
int parse_options(int argc, char** argv, std::string* error);
const char* usage();

}  // namespace host
