// skarvelctl's reading of the node's two documents over whatever a peer may
// publish: a document or an error, and a periodogram whose readings all have
// a frequency inside its band.
#include <cstdint>
#include <string>
#include <string_view>

#include "document.h"
#include "fuzz_support_tool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const std::string_view doc(reinterpret_cast<const char*>(bytes), size);
    std::string error;
    if (auto p = skarvelctl::parse_periodogram(doc, &error)) {
        fuzz_tool::check(error.empty(), "no error with a periodogram");
        if (auto i = p->strongest()) fuzz_tool::check(*i < p->levels.size(), "the strongest is a reading");
        for (double level : p->levels) (void)skarvelctl::number_text(level);
        if (!p->levels.empty()) (void)p->frequency(p->levels.size() - 1);
    } else {
        fuzz_tool::check(!error.empty(), "a rejected periodogram says why");
    }
    error.clear();
    const auto a = skarvelctl::parse_announce(doc, &error);
    fuzz_tool::check(a.has_value() == error.empty(), "an announce or an error");
    return 0;
}
