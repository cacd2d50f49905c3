// sweepnode --settings: a bad file refused at start, and the node's topics,
// documents, client identifier and join following the file on the wire.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "settings.h"
#include "tests/support/e2e.h"
#include "tests/support/json_reader.h"
#include "tests/support/node_texts.h"

namespace {

using namespace node_texts;

// Kernel seconds per real second. WAIT is not scaled by it. Two tests put their arguments together
// themselves and spell the factor out as "20", so a change here has to be made there as well.
const double SCALE = 20;
const double WAIT = 30;  // real seconds; generous for sanitizer builds

// Writes the text byte for byte and returns the path for the command line. An existing file is
// truncated, so a name can be used again for the next case without leaving anything of the last
// one.
std::string write_file(const e2e::TempDir& dir, const std::string& name, const std::string& text) {
    const std::string path = dir / name;
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    return path;
}

TEST(NodeSettings, HelpSaysWhatTheFileAndTheMacChange) {
    const e2e::ProgramResult r = e2e::NodeProcess({"--help"}).finish(WAIT);
    EXPECT_EQ(0, r.status);
    // The blocks are searched for as whole pieces, line breaks and indentation included. The
    // second runs on into the --help entry, which fixes that entry as the one directly after
    // --settings.
    for (const char* block : {
             "  --mac XX:XX:XX:XX:XX:XX  MAC address of the network processor: the banner\n"
             "                         and the client identifier follow it, the topics\n"
             "                         follow mac_text of --settings (default\n"
             "                         98:84:e3:f6:64:3f)\n",
             "  --settings FILE        the node's settings from FILE, `name = value` a line\n"
             "                         (`#` comments): mac_text (the topics' and documents'\n"
             "                         MAC text), ssid, security (0 open, 2 WPA/WPA2),\n"
             "                         passphrase, broker_host, broker_port, latitude,\n"
             "                         longitude, and mac, rf_scene, rf_seed, rf_world as\n"
             "                         the options of those names; a setting not given\n"
             "                         keeps the build's value, an option given on the\n"
             "                         command line wins\n"
             "  -h, --help ",
         })
        EXPECT_NE(std::string::npos, r.out.find(block)) << block;
}

TEST(NodeSettings, ABadFileIsRefusedAtStartWithTheFileTheLineAndTheReason) {
    e2e::TempDir dir;
    const struct {
        std::string text;
        std::string error;  // after "sweepnode: FILE"
    } cases[] = {
        {"# a node\nmac_text = 020000000007\nshort_name = Kite\n", ": line 3: unknown setting 'short_name'\n"},
        {"broker_port = 99999\n", ": line 1: broker_port must be a whole number from 1 to 65535, not '99999'\n"},
        {"\nssid = " + std::string(33, 'n') + "\n",
         ": line 2: ssid must be a network name of 1 to 32 bytes without control characters, not '" +
             std::string(33, 'n') + "'\n"},
        {"passphrase = secret\n", ": line 1: passphrase must be 8 to 63 printable ASCII characters\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string path = write_file(dir, "node.conf", c.text);
        const e2e::ProgramResult r = e2e::NodeProcess({"--settings", path, "--time-scale", "20"}).finish(WAIT);
        EXPECT_EQ(2, r.status);
        // The complete error output is compared, so nothing may be printed besides the one
        // message; the empty standard output shows that the node stopped before its banner.
        EXPECT_EQ("sweepnode: " + path + c.error, r.err);
        EXPECT_EQ("", r.out);
    }
    // A file that cannot be opened gives the same exit status, but the message has no line number
    // and ends with the system's reason.
    const e2e::ProgramResult missing = e2e::NodeProcess({"--settings", dir / "none.conf"}).finish(WAIT);
    EXPECT_EQ(2, missing.status);
    EXPECT_EQ("sweepnode: cannot read the settings file '" + dir / "none.conf" + "': No such file or directory\n",
              missing.err);
}

// What a node shows of itself. macText and clientId are separate because they come from different
// settings: topics and documents follow mac_text, the banner and the client identifier follow the
// processor's address. The two agree unless just one of them is changed.
struct Identity {
    std::string macText, clientId, ssid, latitude, longitude, brokerHost;
};

// The node serves with `identity`: its console, its subscriptions, its
// connection in the broker's log and its ANNOUNCE on its own topic.
void expect_serving_as(e2e::NodeProcess& node, e2e::Broker& broker, const Identity& identity) {
    // Waits for the subscription and for the serving state first, so the output and the broker's
    // log already hold the earlier lines when they are searched without waiting.
    ASSERT_TRUE(node.wait_for("Client subscribed on " + own_topic(identity.macText) + "\n\r,", WAIT)) << node.output();
    ASSERT_TRUE(node.wait_for(SERVING, WAIT)) << node.output();
    const std::string& c = identity.clientId;
    // Puts the colons back into the identifier: "020000000099" must appear in the banner as
    // 02:00:00:00:00:99.
    const std::string banner = c.substr(0, 2) + ":" + c.substr(2, 2) + ":" + c.substr(4, 2) + ":" + c.substr(6, 2) +
                               ":" + c.substr(8, 2) + ":" + c.substr(10, 2);
    EXPECT_NE(std::string::npos, node.output().find("\t MAC address: " + banner + "\n\r"));
    EXPECT_NE(std::string::npos, node.output().find("\n\rDevice has connected to " + identity.ssid + "\n\r"));
    // Taken from the broker's log, so it checks the identifier that really went over the
    // connection and not the one the node prints.
    EXPECT_NE(std::string::npos, broker.log().find(" as " + identity.clientId + " (p1, c1, k25)."));
    e2e::Peer peer(broker.port());
    // It does no harm to subscribe after the node has begun to announce: announces are published
    // retained, so the broker delivers the kept one at once.
    ASSERT_TRUE(peer.subscribe(announce_topic(identity.macText)));
    const auto announce = peer.next(announce_topic(identity.macText), WAIT);
    ASSERT_TRUE(announce.has_value());
    const skarvelctl::json::Value doc = e2e::parse_json(announce->payload);
    const skarvelctl::json::Value* payload = doc.member("payload");
    // Ends the function before the pointer is used in the loop; a document without a payload would
    // otherwise crash the test.
    ASSERT_NE(nullptr, payload);
    for (const auto& [key, text] : std::vector<std::pair<std::string, std::string>>{
             {"mac_address", identity.macText},
             {"latitude", identity.latitude},
             {"longitude", identity.longitude},
             {"master_controller", identity.brokerHost}}) {
        SCOPED_TRACE(key);
        ASSERT_NE(nullptr, payload->member(key));
        // Compared as text and not as numbers, so 59.913868 and -10.752245 must arrive with
        // exactly the digits of the file.
        EXPECT_EQ(text, payload->member(key)->text);
    }
}

TEST(NodeSettings, TheNodeFollowsItsSettingsOnTheWire) {
    // What a node without settings shows. Two cases expect it unchanged, and the later ones repeat
    // its values for whatever their file does not set.
    const Identity build = {node_texts::MAC, node_texts::CLIENT_ID, SKARVEL_SSID, SKARVEL_LATITUDE, SKARVEL_LONGITUDE,
                            SKARVEL_BROKER_HOST};
    // The last case separates the two identities: the file sets both addresses to ...07, --mac
    // replaces the processor's one with ...99, and so the client identifier ends in 99 while the
    // topics keep 020000000007.
    const struct {
        const char* name;
        std::string file;  // "" for none; PORT is the broker's port
        std::vector<std::string> more;
        bool viaBroker;  // --broker leads the configured name to the test's broker
        Identity identity;
    } cases[] = {
        {"without a file, the build's node", "", {}, true, build},
        {"an empty file, the build's node", "# nothing\n", {}, true, build},
        {"a node of its own",
         "mac_text = 020000000007\nmac = 02:00:00:00:00:07\nssid = FieldNet\npassphrase = Granite-Swift-88\n"
         "latitude = 59.913868\nlongitude = -10.752245\n",
         {},
         true,
         {"020000000007", "020000000007", "FieldNet", "59.913868", "-10.752245", SKARVEL_BROKER_HOST}},
        {"an open network and the broker's own address",
         "ssid = OpenField\nsecurity = 0\nbroker_host = 127.0.0.1\nbroker_port = PORT\n",
         {},
         false,
         {node_texts::MAC, node_texts::CLIENT_ID, "OpenField", SKARVEL_LATITUDE, SKARVEL_LONGITUDE, "127.0.0.1"}},
        {"--mac on the command line wins over the file's",
         "mac = 02:00:00:00:00:07\nmac_text = 020000000007\n",
         {"--mac", "02:00:00:00:00:99"},
         true,
         {"020000000007", "020000000099", SKARVEL_SSID, SKARVEL_LATITUDE, SKARVEL_LONGITUDE, SKARVEL_BROKER_HOST}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A broker for each case, because announces are retained: on a shared one, the announce
        // kept from an earlier case with the same topic could be taken for this node's.
        e2e::Broker broker;
        e2e::TempDir dir;
        std::vector<std::string> args = {"--time-scale", "20"};
        // Left out where the file names the broker's real address, so that the connection depends
        // on broker_host and broker_port alone.
        if (c.viaBroker) args.insert(args.end(), {"--broker", broker.address()});
        if (!c.file.empty()) {
            std::string text = c.file;
            // The port is known only once the broker runs, so the file text carries a marker that
            // is replaced here. Texts without it are written as they are.
            if (size_t at = text.find("PORT"); at != std::string::npos)
                text.replace(at, 4, std::to_string(broker.port()));
            args.insert(args.end(), {"--settings", write_file(dir, "node.conf", text)});
        }
        args.insert(args.end(), c.more.begin(), c.more.end());
        e2e::NodeProcess node(args);
        // A fatal assertion inside the helper ends just the helper, so the passphrase checks below
        // and the remaining cases still run.
        expect_serving_as(node, broker, c.identity);
        // Searched for in every case, though one file alone sets this passphrase; the next check
        // does the same for the value of the build.
        EXPECT_EQ(std::string::npos, node.output().find("Granite-Swift-88")) << "the passphrase is never shown";
        EXPECT_EQ(std::string::npos, node.output().find(SKARVEL_PASSPHRASE)) << "the passphrase is never shown";
    }
}

TEST(NodeSettings, TwoNodesOfOneBuildOnOneBrokerAnswerOnlyTheirOwnScans) {
    e2e::Broker broker;
    e2e::TempDir dir;
    const std::vector<std::string> macTexts = {"020000000001", "020000000002"};
    std::vector<std::unique_ptr<e2e::NodeProcess>> nodes;
    for (size_t i = 0; i < macTexts.size(); i++) {
        // The nodes differ in address and latitude. Node 0 gets 02:00:00:00:00:01 and latitude 1,
        // node 1 gets ...02 and latitude 2, so a document shows which node wrote it by more than
        // its topic.
        const std::string path = write_file(dir, macTexts[i] + ".conf",
                                            "mac_text = " + macTexts[i] + "\nmac = 02:00:00:00:00:0" +
                                                std::to_string(i + 1) + "\nlatitude = " + std::to_string(i + 1) + "\n");
        nodes.push_back(std::make_unique<e2e::NodeProcess>(
            e2e::NodeProcess::args_for(broker, SCALE, {"--settings", path})));
    }
    // Both must be subscribed before the first job goes out, since a job published to a topic
    // without a subscriber would be lost.
    for (auto& node : nodes) ASSERT_TRUE(node->wait_for(SERVING, WAIT)) << node->output();
    e2e::Peer peer(broker.port());
    // The + takes in the data topics of both nodes, so an answer from the wrong one would be
    // received too and not go unnoticed.
    ASSERT_TRUE(peer.subscribe("skarvel/clients/data/+"));
    const std::string job = R"({"command": "scan", "nsamples": 40, "fmin": 100000000, "fmax": 110000000, "x": 0})";
    const std::string swept = "About to scan..\n\n\r";
    // Each node in turn: a node answers in the order its jobs came, so once
    // the second has answered its own, an answer to the first's would be in.
    for (size_t i = 0; i < macTexts.size(); i++) {
        SCOPED_TRACE(macTexts[i]);
        ASSERT_TRUE(peer.publish(own_topic(macTexts[i]), job));
        const auto document = peer.next(data_topic(macTexts[i]), WAIT);
        // Names the node's output on failure, which tells whether the job never arrived or its
        // sweep went wrong.
        ASSERT_TRUE(document.has_value()) << nodes[i]->output();
        const skarvelctl::json::Value doc = e2e::parse_json(document->payload);
        ASSERT_NE(nullptr, doc.member("mac_address"));
        EXPECT_EQ(macTexts[i], doc.member("mac_address")->text);
        // The latitude from the file, i + 1, ties the document to the settings of this node as
        // well as to its address.
        EXPECT_EQ(std::to_string(i + 1), doc.member("latitude")->text);
    }
    for (size_t i = 0; i < macTexts.size(); i++) {
        // Checked after both jobs are answered: one sweep line per node shows that neither acted
        // on the other's job, even without publishing a result.
        EXPECT_EQ(1u, nodes[i]->console().count(swept)) << macTexts[i];
        // next() has already taken the one expected document, so anything still pending would be a
        // second answer.
        EXPECT_EQ(0u, peer.pending(data_topic(macTexts[i]))) << macTexts[i];
    }
}

}  // namespace
