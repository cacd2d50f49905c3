/*
 * Builds two joined network namespaces by running the ip tool and injects packet loss by running
 * nft inside one of them. The constructor runs its steps in order and stops at the first failure,
 * leaving the error text in failure_, which callers check before using the pair. The namespace
 * names it stores are what inside(), nft() and the destructor later work from. Fault rules all go
 * into one table per side, so removing that table undoes them together.
 */
#include "netns.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "tests/support/process.h"

const char* const NetPair::BROKER_IP = "10.11.0.1";
const char* const NetPair::NODE_IP = "10.11.0.2";

namespace {

const char* const IP = "/usr/sbin/ip";
const char* const NFT = "/usr/sbin/nft";
const char* const PREFIX = "skarvel-";
const char* const DEVICES[2] = {"b0", "n0"};
const char* const TABLE = "skarvel_fault";

// The command's error text, empty when it succeeded.
std::string run(const std::vector<std::string>& argv) {
    e2e::ProgramResult r = e2e::Process(argv).finish(30);
    if (r.status == 0) return "";
    // The text is non-empty for any non-zero status, even with a silent command, so callers can
    // test success with empty().
    return argv[0] + " " + argv[1] + ": status " + std::to_string(r.status) + " " + r.err;
}

// Namespaces left by test processes that died before their clean-up.
void remove_stale() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ignored)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(PREFIX, 0) != 0) continue;
        // atol stops at the first non-digit: "skarvel-1234-1-node" gives 1234. A name without a
        // number gives 0 and is left alone.
        const pid_t owner = (pid_t)std::atol(name.c_str() + strlen(PREFIX));
        // Signal 0 only probes the process. Any error but ESRCH, such as EPERM, means the owner
        // still exists, so its namespace stays.
        if (owner > 0 && kill(owner, 0) != 0 && errno == ESRCH) run({IP, "netns", "delete", name});
    }
}

}  // namespace

NetPair::NetPair() {
    if (geteuid() != 0) {
        failure_ = "not root";
        return;
    }
    if (access(IP, X_OK) != 0 || access(NFT, X_OK) != 0) {
        failure_ = "iproute2 or nftables missing";
        return;
    }
    remove_stale();
    static std::atomic<int> pairs{0};
    // The counter keeps several pairs in one process apart.
    const std::string stem = PREFIX + std::to_string(getpid()) + "-" + std::to_string(++pairs);
    names_[BROKER_SIDE] = stem + "-broker";
    names_[NODE_SIDE] = stem + "-node";
    const std::string& b = names_[BROKER_SIDE];
    const std::string& n = names_[NODE_SIDE];
    // Order matters: both namespaces must exist before the veth pair is created across them, and
    // the devices before they get addresses.
    const std::vector<std::vector<std::string>> steps = {
        {IP, "netns", "add", b},
        {IP, "netns", "add", n},
        {IP, "-n", b, "link", "add", DEVICES[BROKER_SIDE], "type", "veth", "peer", "name", DEVICES[NODE_SIDE],
         "netns", n},
        {IP, "-n", b, "address", "add", std::string(BROKER_IP) + "/24", "dev", DEVICES[BROKER_SIDE]},
        {IP, "-n", n, "address", "add", std::string(NODE_IP) + "/24", "dev", DEVICES[NODE_SIDE]},
        {IP, "-n", b, "link", "set", "lo", "up"},
        {IP, "-n", n, "link", "set", "lo", "up"},
        {IP, "-n", b, "link", "set", DEVICES[BROKER_SIDE], "up"},
        {IP, "-n", n, "link", "set", DEVICES[NODE_SIDE], "up"},
    };
    for (const auto& step : steps) {
        failure_ = run(step);
        if (!failure_.empty()) return;
    }
}

NetPair::~NetPair() {
    // Names are still empty when the constructor gave up before choosing them, so nothing is
    // deleted then.
    for (const std::string& name : names_)
        if (!name.empty()) run({IP, "netns", "delete", name});
}

void NetPair::inside(Side side, const std::function<void()>& body) const {
    // setns moves only the calling thread, so the way back is this thread's own namespace, opened
    // before the switch.
    const int home = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int there = open(("/run/netns/" + names_[side]).c_str(), O_RDONLY | O_CLOEXEC);
    if (home >= 0 && there >= 0 && setns(there, CLONE_NEWNET) == 0) {
        body();
        setns(home, CLONE_NEWNET);
    }
    for (int fd : {home, there})
        if (fd >= 0) close(fd);
}

bool NetPair::nft(Side side, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {IP, "netns", "exec", names_[side], NFT};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv).empty();
}

bool NetPair::drop(Side side, const std::string& rule) {
    // Adding a table or chain that already exists succeeds in nftables, so repeated calls stack
    // further rules in the same chain.
    return nft(side, {"add", "table", "inet", TABLE}) &&
           nft(side, {"add", "chain", "inet", TABLE, "input", "{ type filter hook input priority 0; }"}) &&
           nft(side, {"add", "rule", "inet", TABLE, "input", rule + " drop"});
}

bool NetPair::clear(Side side) { return nft(side, {"delete", "table", "inet", TABLE}); }

bool NetPair::partition() {
    return drop(NODE_SIDE, std::string("ip saddr ") + BROKER_IP) &&
           drop(BROKER_SIDE, std::string("ip saddr ") + NODE_IP);
}

// Deleting the tables also removes rules added through drop(), not just those of partition().
bool NetPair::heal() { return clear(NODE_SIDE) && clear(BROKER_SIDE); }
