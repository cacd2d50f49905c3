/*
 * Collects the nodes that announce themselves on a broker and prints them or passes their MAC
 * texts on. Both nodes() and every_node() set a deadline from a wait in seconds and let
 * gather_nodes() fill a map keyed by the MAC text of the topic, so output comes in MAC order.
 * nodes() opens its own session and turns the map into lines or JSON, while every_node() works on
 * a session it is given.
 */
#include "nodes.h"

#include <cstdio>
#include <ctime>

#include "commands.h"
#include "json.h"
#include "writers.h"

namespace skarvelctl {

namespace {

std::string seen_text(int64_t t) {
    if (t == 0) return "retained";
    std::time_t tt = std::time_t(t);
    std::tm utc;
    gmtime_r(&tt, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

}  // namespace

// `error` must be empty on entry: session.next() yields nothing both at the end of the wait and on
// a failure, and only the text in `error` tells the two apart at the end.
bool gather_nodes(Session& session, const Topics& topics, Clock::time_point deadline,
                  std::map<std::string, SeenNode>& out, std::string* error) {
    if (!session.subscribe({topics.every_announce()}, error)) return false;
    while (auto m = session.next(deadline, error)) {
        Topics::Origin from = topics.origin(m->topic);
        if (!from.announce) continue;
        std::string why;
        std::optional<Announce> a = parse_announce(m->payload, &why);
        if (!a) {
            note("passing over a bad announce from node " + inert(from.mac) + ": " + why);
            continue;
        }
        // Reached only by an announce that parsed, so a bad one neither creates an entry nor
        // replaces an earlier good one. A later announce from the same MAC overwrites the earlier.
        SeenNode& n = out[from.mac];
        n.announce = std::move(*a);
        // The time is this machine's clock on arrival. A retained copy leaves last_seen as it was,
        // so a node known only by that copy keeps 0 and is shown as "retained".
        if (!m->retained) n.last_seen = int64_t(std::time(nullptr));
    }
    return error->empty();
}

std::string nodes_lines(const std::map<std::string, SeenNode>& nodes) {
    std::string out;
    for (const auto& [mac, n] : nodes)
        out += inert(mac) + " " + inert(n.announce.short_name) + " " + inert(n.announce.latitude) + " " +
               inert(n.announce.longitude) + " " + seen_text(n.last_seen) + "\n";
    return out;
}

std::string nodes_json(const std::map<std::string, SeenNode>& nodes) {
    std::string out;
    for (const auto& [mac, n] : nodes)
        out += "{\"mac\":" + json::quoted(mac) + ",\"short_name\":" + json::quoted(n.announce.short_name) +
               ",\"latitude\":" + json::quoted(n.announce.latitude) + ",\"longitude\":" +
               json::quoted(n.announce.longitude) + ",\"last_seen\":" +
               (n.last_seen ? json::quoted(seen_text(n.last_seen)) : "null") + "}\n";
    return out;
}

int nodes(const Invocation& inv) {
    std::string error;
    auto session = Session::open(inv.broker, &error);
    if (!session) return failed(error);
    std::map<std::string, SeenNode> seen;
    if (!gather_nodes(*session, Topics{inv.topic_prefix}, Clock::now() + seconds(inv.nodes.wait), seen, &error))
        return failed(error);
    // An interrupt loses nothing already gathered: with at least one node seen, the list is still
    // printed and the command succeeds.
    if (stop_requested() && seen.empty()) return failed("interrupted");
    std::fputs((inv.nodes.json ? nodes_json(seen) : nodes_lines(seen)).c_str(), stdout);
    return seen.empty() ? failed("no node announced itself within " + number_text(inv.nodes.wait) + " s") : kExitOk;
}

std::vector<std::string> every_node(Session& session, const Topics& topics, const ScanArgs& s) {
    std::map<std::string, SeenNode> seen;
    std::string error;
    if (!gather_nodes(session, topics, Clock::now() + seconds(s.wait), seen, &error)) {
        note(error);
        return {};
    }
    std::vector<std::string> macs;
    for (const auto& [mac, n] : seen) {
        const bool fit = mac.size() == 12 && mac.find_first_not_of("0123456789abcdef") == std::string::npos;
        if (fit) macs.push_back(mac);
        else note("passing over node " + inert(mac) + ": its MAC text is not 12 lower-case hex digits");
    }
    if (macs.empty()) note("no node announced itself within " + number_text(s.wait) + " s");
    return macs;
}

std::string node_file(const std::string& path, const std::string& mac) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a directory, so the MAC then goes at the end:
    // out.d/day becomes out.d/day-020000000001.
    const size_t at = dot == std::string::npos || (slash != std::string::npos && dot < slash) ? path.size() : dot;
    return path.substr(0, at) + "-" + mac + path.substr(at);
}

}  // namespace skarvelctl
