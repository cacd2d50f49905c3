// What the panel reads from a browser before anything else, over arbitrary
// text: the Host/Origin gate, which passes only the panel's own address and
// origin, and the event id a page resumes from, which is taken whole or not
// at all and reads back as the panel writes it.
//
// Input: a byte picking the address bound, two bytes of the port, then the
// Host, the Origin and the id, a line each (no Origin line: none sent).
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_support_tool.h"
#include "panel/gate.h"
#include "panel/hub.h"

namespace {

using fuzz_tool::check;

const char* const BOUND[] = {"127.0.0.1", "0.0.0.0", "10.13.75.97"};

// The next line of `rest`; false when none is left.
bool next_line(std::string_view& rest, std::string& line) {
    if (rest.empty()) return false;
    const size_t end = rest.find('\n');
    line = std::string(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    return true;
}

bool is_address(const std::string& name) {
    in_addr a;
    return inet_pton(AF_INET, name.c_str(), &a) == 1;
}

void check_gate(const std::string& bound, uint16_t port, const std::string& host, const std::string* origin) {
    if (!panel::gate_passes(bound, port, host.c_str(), origin ? origin->c_str() : nullptr)) return;
    const std::string end = ":" + std::to_string(port);
    check(host.size() > end.size() && host.ends_with(end), "a passing Host names the panel's port");
    const std::string name = host.substr(0, host.size() - end.size());
    if (bound == "0.0.0.0")
        check(is_address(name), "bound to all, a passing Host is an address");
    else
        check(name == bound || (bound == "127.0.0.1" && name == "localhost"), "a passing Host is the panel's own");
    check(!origin || *origin == "http://" + host, "a passing Origin is the panel's own");
}

void check_resume(const std::string& id) {
    const panel::Reader was{1, 2, 3};
    panel::Reader r = was;
    if (!panel::hub_resume_from(id, &r)) {
        check(panel::hub_resume_id(r) == panel::hub_resume_id(was), "a refused id moves nothing");
        return;
    }
    panel::Reader back{};
    check(panel::hub_resume_from(panel::hub_resume_id(r), &back), "the panel's own id is taken");
    check(back.console == r.console && back.events == r.events && back.documents == r.documents,
          "an id reads back as it was written");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    if (size < 3) return 0;
    const std::string bound = BOUND[bytes[0] % 3];
    const auto port = uint16_t(bytes[1] << 8 | bytes[2]);
    std::string_view rest(reinterpret_cast<const char*>(bytes) + 3, size - 3);
    std::string host, origin, id;
    next_line(rest, host);
    const bool sent = next_line(rest, origin);
    next_line(rest, id);
    // Headers reach the gate as C strings: what follows a NUL is not seen.
    host.resize(std::strlen(host.c_str()));
    origin.resize(std::strlen(origin.c_str()));
    check_gate(bound, port, host, sent ? &origin : nullptr);
    check_resume(id);
    return 0;
}
