// The kernel's settings and its options on the command line of sweepnode.
#include <cmath>
#include <cstdlib>

#include "platform/host/kernel_host.h"

namespace kernel {

// Both handlers keep a reference to s, so it must outlive the returned options. They only fill s
// in; the kernel sees the values when configure is called.
cli::Options options(Settings& s) {
    return {
        {"--time-scale", true,
         [&s](const std::string& v) {
             char* end = nullptr;
             const double scale = v.empty() ? 0 : std::strtod(v.c_str(), &end);
             // strtod stops at the first character it cannot use, so "2x" leaves end on the x and
             // is refused, while "inf" parses whole and needs the isfinite test. The empty check
             // comes first because end is then still null.
             if (v.empty() || *end != '\0' || !std::isfinite(scale) || scale <= 0)
                 return "--time-scale must be a positive number, not " + cli::quoted(v);
             s.timeScale = scale;
             return std::string();
         },
         "  --time-scale N         run the kernel clock N times faster than real time (default 1)\n"},
        {"--heap", true,
         [&s](const std::string& v) {
             return cli::whole_value("--heap", v, size_t(1), size_t(1) << 30, s.heapBytes,
                                     "a whole number of bytes from 1 to 1073741824");
         },
         "  --heap BYTES           size of the kernel heap (default 32768)\n"},
    };
}

void configure(const Settings& s) {
    set_time_scale(s.timeScale);
    heap_set_capacity(s.heapBytes);
}

}  // namespace kernel
