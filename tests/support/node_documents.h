// Documents in the exact form the node publishes them.
#pragma once

#include <string>

namespace node_documents {

inline std::string periodogram(const std::string& timestamp, long fmin, long fmax, long count,
                               const std::string& data) {
    std::string lo = std::to_string(fmin), hi = std::to_string(fmax), n = std::to_string(count);
    return "{\"software_version\": \"0.0.1.7\", \"timestamp\": \"" + timestamp +
           "\", \"gain\": 1, \"data\": \"" + data +
           "\", \"short_name\": \"PipitCrew\", \"altitude\": 2.0, \"uncertainty\": 100, \"batch\": 0, "
           "\"longitude\":  5.322054000000000, \"sample_rate\": 2560000.0, \"mac_address\": "
           "\"9884e3f6643f\", \"latitude\": 60.391263000000000, \"center_frequency\": " + hi +
           ", \"metadata\": {\"fmin\":" + lo + ", \"data_type\": \"periodogram\", \"fmax\": " + hi +
           ", \"xcount\": " + n + ", \"xstop\": " + hi + ", \"nfft\": " + n + ", \"xstart\": " + lo +
           "}}";
}

inline const char* const kAnnounce =
    "{\"message\": \"ANNOUNCE\", \"payload\": {\"manet\": false, \"IP_addr\": \"10.13.75.97\", "
    "\"short_name\": \"PipitCrew\", \"sk_hardware_version\": \"field_unit\", \"system_version\": "
    "\"TI-RTOS\", \"altitude\": 42.0, \"hostname\": \"LaunchPad\", \"master_controller\": "
    "\"localhost\", \"hardware_version\": \"a02082\", \"longitude\": 5.322054000000000, "
    "\"group_name\": \"Field Unit\", \"sk_hardware_attached\": 1, \"disk_free\": \"403M\", "
    "\"disk_used\": \"5.3G\", \"mac_address\": \"9884e3f6643f\", \"latitude\": 60.391263000000000, "
    "\"sk_software_version\": \"custom\", \"check_in_server\": \"None\"}}";

}  // namespace node_documents
