// The settings file of sweepnode --settings over arbitrary text, with the
// host's options that name no file: it is read or refused with its line, and
// what it writes into the record stays terminated text.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_support_tool.h"
#include "platform/host/boot.h"
#include "platform/host/settings_file.h"

namespace {

std::string path;

template <size_t N>
void check_text(const char (&field)[N], const char* rule) {
    fuzz_tool::check(strnlen(field, N) < N, rule);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/fuzz_settings_XXXXXX";
    if (mkdtemp(dir) == nullptr) return 1;
    path = std::string(dir) + "/node.conf";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(bytes, 1, size, f);
    std::fclose(f);
    host::Board board;
    cli::Options options;
    // The scene and world options open the files they name: not from here.
    for (const cli::Option& o : host::board_options(board))
        if (std::strcmp(o.name, "--mac") == 0 || std::strcmp(o.name, "--rf-seed") == 0) options.push_back(o);
    std::string error;
    if (!host::settings::read_file(path, board.node, options, &error))
        fuzz_tool::check(error.rfind(path + ": ", 0) == 0, "a refusal names the file");
    check_text(board.node.macText, "the MAC text is terminated");
    check_text(board.node.ssid, "the network name is terminated");
    check_text(board.node.passphrase, "the passphrase is terminated");
    check_text(board.node.brokerHost, "the broker is terminated");
    check_text(board.node.latitude, "the latitude is terminated");
    check_text(board.node.longitude, "the longitude is terminated");
    return 0;
}
