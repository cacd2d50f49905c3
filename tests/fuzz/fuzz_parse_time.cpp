// ParseTime over arbitrary payloads on the broadcast topic, copied by the
// broker event callback as the library delivers them, then the time stamp of
// whatever the record holds: every stamp stays inside its block, and a clock
// that was set carries a month of the table.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "messaging/clock.h"

namespace {

const char ALL_TOPIC[] = "skarvel/clients/command_to_all/";

void check_stamp() {
    char* stamp = time_stamp();
    fuzz::check(stamp != NULL, "a stamp with the heap to spare");
    fuzz::check(strnlen(stamp, TIME_STAMP_SIZE) < TIME_STAMP_SIZE, "the stamp fits its block");
    kernel_free(stamp);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::start_messaging(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    memset(&dateTime, 0, sizeof(dateTime));
    fuzz::with_copy(ALL_TOPIC, bytes, size, [](msgQueue* e, uint32_t payloadOffset) {
        ParseTime(e, sizeof(publishMsgHeader), payloadOffset);
        const std::string text = fuzz::quoted_console();
        const bool set = text.find("Found year: ") != std::string::npos &&
                         text.find("Invalid month given: ") == std::string::npos;
        if (set) fuzz::check(dateTime.tm_mon >= 1 && dateTime.tm_mon <= 12, "a set clock has a month");
        check_stamp();
        getSystemTime();
    });
    return 0;
}
