// The nodes a broker knows of, from their announces.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "document.h"
#include "requests.h"
#include "session.h"

namespace skarvelctl {

struct SeenNode {
    Announce announce;
    int64_t last_seen = 0;  // Unix seconds of the last live announce; 0: only the retained one
};

// Every node that announced itself on the broker's retained copy or live
// until `deadline`, by the MAC text of its topic. A bad announce is passed
// over with a note. False, with `error` set, when the connection failed.
bool gather_nodes(Session& session, const Topics& topics, Clock::time_point deadline,
                  std::map<std::string, SeenNode>& out, std::string* error);

// "MAC SHORT_NAME LATITUDE LONGITUDE LAST_SEEN\n" per node, the node's
// texts with their control characters as \xNN.
std::string nodes_lines(const std::map<std::string, SeenNode>& nodes);
std::string nodes_json(const std::map<std::string, SeenNode>& nodes);

int nodes(const Invocation& invocation);

// For --node all: the MAC texts of the nodes that announce themselves until
// `s.wait` has passed, only those of 12 lower-case hex digits (they name
// topics and files); nothing, with a note, when none did or the connection failed.
std::vector<std::string> every_node(Session& session, const Topics& topics, const ScanArgs& s);

// FILE with -MAC before its extension: day.svg, 020000000001 -> day-020000000001.svg.
std::string node_file(const std::string& path, const std::string& mac);

}  // namespace skarvelctl
