/*
 * Works out what each node of a fleet is and puts it into words. plan() derives the MAC, the place
 * and the seed from the node's number, so the same arguments give the same fleet again.
 * settings_text(), node_line() and fleet_json() then write a node as a settings file, a console
 * line and a JSON entry; the last two also show the pid and the panel, which plan() does not set.
 */
#include "plan.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "json.h"
#include "settings.h"

namespace sweepfleet {

namespace {

// Positions follow a sunflower spiral around the build's place: evenly
// spread, about 220 m apart, whatever the count.
constexpr double kSpacingDeg = 0.002;
// In radians, about 137.5 degrees. Turning by this angle from node to node keeps them from lining
// up in spokes.
constexpr double kGoldenAngle = 2.399963229728653;
constexpr double kPi = 3.141592653589793;

std::string degrees(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", v);
    // "-0.000000" is no place of its own.
    return std::string(text) == "-0.000000" ? "0.000000" : text;
}

void place(Node& n) {
    // The first node stands at the build's place, written as the build writes it.
    if (n.number == 1) {
        n.latitude = SKARVEL_LATITUDE;
        n.longitude = SKARVEL_LONGITUDE;
        return;
    }
    const double lat0 = std::strtod(SKARVEL_LATITUDE, nullptr), lon0 = std::strtod(SKARVEL_LONGITUDE, nullptr);
    // The square root keeps the density even as the spiral grows. Node 5 gets r = 0.002 * 2 =
    // 0.004 degrees, about 440 m from the centre.
    const double r = kSpacingDeg * std::sqrt(double(n.number - 1)), a = kGoldenAngle * double(n.number - 1);
    double lat = lat0 + r * std::sin(a);
    lat = std::fmax(-90.0, std::fmin(90.0, lat));
    // A degree of longitude shrinks towards the poles; near them the spread stays in degrees.
    const double shrink = std::fmax(0.1, std::cos(lat0 * kPi / 180));
    // At latitude 60 the divisor is 0.5, which doubles the offset in degrees and keeps the
    // distance in metres.
    double lon = lon0 + r * std::cos(a) / shrink;
    // One turn is enough: with the highest count r is about 8.2 degrees, at most 82 after the
    // division by 0.1.
    if (lon > 180) lon -= 360;
    if (lon < -180) lon += 360;
    n.latitude = degrees(lat);
    n.longitude = degrees(lon);
}

std::string json_or_null(const std::string& s) { return s.empty() ? "null" : skarvelctl::json::quoted(s); }

}  // namespace

std::vector<Node> plan(long count, const std::vector<std::string>& scenes, const std::string& world,
                       const std::string& dir) {
    std::vector<Node> nodes(static_cast<size_t>(count));
    for (long i = 0; i < count; ++i) {
        Node& n = nodes[size_t(i)];
        n.number = i + 1;
        const unsigned long b = (unsigned long)n.number;
        char mac[24], text[24];
        // A first byte of 02 marks a locally administered address. Node 258 is 0x102 and gets
        // 02:00:00:00:01:02 and the text 020000000102.
        std::snprintf(mac, sizeof mac, "02:00:00:%02lx:%02lx:%02lx", (b >> 16) & 0xff, (b >> 8) & 0xff, b & 0xff);
        std::snprintf(text, sizeof text, "020000%06lx", b & 0xffffff);
        n.mac = mac;
        n.mac_text = text;
        place(n);
        if (!scenes.empty()) n.scene = scenes[size_t(i) % scenes.size()];
        n.world = world;
        n.seed = b;
        n.settings = dir + "/" + n.mac_text + ".conf";
        n.console = dir + "/" + n.mac_text + ".console";
    }
    return nodes;
}

std::string settings_text(const Node& n) {
    std::string s = "# node " + std::to_string(n.number) + " of a fleet, written by sweepfleet\n";
    s += "mac_text = " + n.mac_text + "\n";
    s += "mac = " + n.mac + "\n";
    s += "latitude = " + n.latitude + "\n";
    s += "longitude = " + n.longitude + "\n";
    // An empty scene or world leaves its line out, rather than writing a setting without a value.
    if (!n.scene.empty()) s += "rf_scene = " + n.scene + "\n";
    s += "rf_seed = " + std::to_string(n.seed) + "\n";
    if (!n.world.empty()) s += "rf_world = " + n.world + "\n";
    return s;
}

std::string node_line(const Node& n) {
    return n.mac_text + " at " + n.latitude + "," + n.longitude + " scene " +
           (n.scene.empty() ? "built-in" : n.scene) + " pid " + (n.pid ? std::to_string(n.pid) : "-") + " panel " +
           (n.panel.empty() ? "-" : n.panel);
}

std::string fleet_json(const std::string& broker, const std::vector<Node>& nodes) {
    std::string s = "{\"broker\":" + skarvelctl::json::quoted(broker) + ",\"nodes\":[";
    for (const Node& n : nodes) {
        // Comparing addresses finds the first node, which takes no comma before it. With no nodes
        // the loop body, and so front(), is not reached.
        if (&n != &nodes.front()) s += ",";
        s += "\n{\"mac_text\":" + skarvelctl::json::quoted(n.mac_text) + ",\"mac\":" + skarvelctl::json::quoted(n.mac) +
             ",\"latitude\":" + n.latitude + ",\"longitude\":" + n.longitude + ",\"scene\":" + json_or_null(n.scene) +
             ",\"world\":" + json_or_null(n.world) + ",\"seed\":" + std::to_string(n.seed) + ",\"pid\":" + (n.pid ? std::to_string(n.pid) : "null") +
             ",\"panel\":" + json_or_null(n.panel) + ",\"settings\":" + skarvelctl::json::quoted(n.settings) +
             ",\"console\":" + skarvelctl::json::quoted(n.console) + "}";
    }
    return s + "\n]}\n";
}

}  // namespace sweepfleet
