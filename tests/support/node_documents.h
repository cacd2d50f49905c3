// Documents in the exact form this build's node publishes them.
#pragma once

#include <string>

#include "settings.h"
#include "tests/support/node_texts.h"

namespace node_documents {

// A periodogram's text up to its readings, and from them to its end.
inline std::string periodogram_head(const std::string& timestamp) {
    return "{\"software_version\": \"0.0.1.7\", \"timestamp\": \"" + timestamp + "\", \"gain\": 1, \"data\": \"";
}
inline std::string periodogram_tail(long fmin, long fmax, long count) {
    std::string lo = std::to_string(fmin), hi = std::to_string(fmax), n = std::to_string(count);
    return "\", \"short_name\": \"PipitCrew\", \"altitude\": 2.0, \"uncertainty\": 100, \"batch\": 0, "
           "\"longitude\":  " SKARVEL_LONGITUDE ", \"sample_rate\": 2560000.0, \"mac_address\": \"" +
           node_texts::MAC + "\", \"latitude\": " SKARVEL_LATITUDE ", \"center_frequency\": " + hi +
           ", \"metadata\": {\"fmin\":" + lo + ", \"data_type\": \"periodogram\", \"fmax\": " + hi +
           ", \"xcount\": " + n + ", \"xstop\": " + hi + ", \"nfft\": " + n + ", \"xstart\": " + lo + "}}";
}

inline std::string periodogram(const std::string& timestamp, long fmin, long fmax, long count,
                               const std::string& data) {
    return periodogram_head(timestamp) + data + periodogram_tail(fmin, fmax, count);
}

inline const std::string kAnnounce =
    "{\"message\": \"ANNOUNCE\", \"payload\": {\"manet\": false, \"IP_addr\": \"10.13.75.97\", "
    "\"short_name\": \"PipitCrew\", \"sk_hardware_version\": \"field_unit\", \"system_version\": "
    "\"TI-RTOS\", \"altitude\": 42.0, \"hostname\": \"LaunchPad\", \"master_controller\": "
    "\"" SKARVEL_BROKER_HOST "\", \"hardware_version\": \"a02082\", \"longitude\": " SKARVEL_LONGITUDE ", "
    "\"group_name\": \"Field Unit\", \"sk_hardware_attached\": 1, \"disk_free\": \"403M\", "
    "\"disk_used\": \"5.3G\", \"mac_address\": \"" +
    node_texts::MAC + "\", \"latitude\": " SKARVEL_LATITUDE ", \"sk_software_version\": \"custom\", "
    "\"check_in_server\": \"None\"}}";

}  // namespace node_documents
