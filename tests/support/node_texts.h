// The node's topics and the console texts of its broker connection and its
// cycles, as the in-process and the end-to-end tests expect them.
#pragma once

#include <numeric>
#include <string>
#include <vector>

#include "settings.h"

namespace node_texts {

// The MAC text of this build's topics and documents.
inline const std::string MAC = SKARVEL_MAC_TEXT;
// A node that is not this one: a second MAC text, never the build's.
inline const std::string OTHER_MAC = MAC != "0123456789ab" ? "0123456789ab" : "ba9876543210";
// The client identity of the processor's default MAC address (--mac), which
// the build's MAC text leaves as it is.
inline const std::string CLIENT_ID = "9884e3f6643f";

// The topics of a node with the MAC text `macText`, and of this build's.
inline std::string announce_topic(const std::string& macText) { return "skarvel/clients/announce/" + macText; }
inline std::string data_topic(const std::string& macText) { return "skarvel/clients/data/" + macText; }
inline std::string own_topic(const std::string& macText) { return "skarvel/clients/command/" + macText; }
inline const std::string ANNOUNCE_TOPIC = announce_topic(MAC);
inline const std::string DATA_TOPIC = data_topic(MAC);
inline const std::string OWN_TOPIC = own_topic(MAC);
const char ALL_TOPIC[] = "skarvel/clients/command_to_all/";

// The main thread's mark, once a second while the client starts: it may
// come between any two lines the client prints meanwhile.
const char START_DOT[] = ".";
// The main thread's last mark: the cycle's start is over and it serves.
const char SERVING[] = ".\r\n";
inline const std::vector<std::string> SUBSCRIBED_LINES = {
    "CONNACK:\n\r",
    "Connection Success\n\r",
    "Client subscribed on skarvel/clients/command_to_all/\n\r,",
    "Client subscribed on " + OWN_TOPIC + "\n\r,",
    "Client subscribed on skarvel/management\n\r,",
    "Client subscribed on skarvel/placeholder\n\r,",
};
inline const std::string SUBSCRIBED = std::accumulate(SUBSCRIBED_LINES.begin(), SUBSCRIBED_LINES.end(), std::string());
inline const std::string UNSUBSCRIBED =
    "Unsubscribed from the topic skarvel/clients/command_to_all/\r\n"
    "Unsubscribed from the topic " +
    OWN_TOPIC +
    "\r\n"
    "Unsubscribed from the topic skarvel/management\r\n"
    "Unsubscribed from the topic skarvel/placeholder\r\n";
const char CLIENT_DISCONNECTED[] = "\n\rOn-board Client Disconnected\n\r\r\n";
const char STOPPING[] = "TO Complete - Closing all threads and resources\r\n";
// The line that counts a finished cycle.
inline std::string reopen(int count) { return "reopen MQTT # " + std::to_string(count) + "  \r\n"; }
// The operator's prompt for a network when the node's own is not there.
inline const std::string PROMPT = "\n\r\n\rPlease enter the AP(open) SSID name # ";

}  // namespace node_texts
