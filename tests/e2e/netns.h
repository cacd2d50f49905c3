// Two network namespaces of a test's own, joined by a veth pair: the
// broker's side and the node's side. Their names carry the test process's
// id, so runs of other builds at the same time never meet them. Faults are
// nftables rules on a side's input: what they match vanishes silently.
#pragma once

#include <functional>
#include <string>
#include <vector>

class NetPair {
public:
    enum Side { BROKER_SIDE, NODE_SIDE };
    static const char* const BROKER_IP;
    static const char* const NODE_IP;

    NetPair();
    ~NetPair();
    NetPair(const NetPair&) = delete;
    NetPair& operator=(const NetPair&) = delete;

    // Empty when both sides stand, else why they could not be made.
    const std::string& failure() const { return failure_; }
    // Runs `body` on this thread inside `side`: the programs it starts and
    // the sockets it opens belong to that side.
    void inside(Side side, const std::function<void()>& body) const;
    // Drops what enters `side` and matches `rule` (nftables syntax).
    bool drop(Side side, const std::string& rule);
    // Lets everything through `side` again.
    bool clear(Side side);
    // Nothing passes between the sides / everything does again.
    bool partition();
    bool heal();

private:
    std::string names_[2];
    std::string failure_;
    bool nft(Side side, const std::vector<std::string>& args);
};
