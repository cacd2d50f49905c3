// The settings file of sweepnode --settings, read into the board's record
// and the host's own options.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/host/boot.h"
#include "platform/host/settings_file.h"
#include "tests/support/process.h"

namespace {

// The record as one line, so a difference shows where it is.
std::string described(const Board_Settings& s) {
    // The tests compare boards through this text, so a setting missing from it could change
    // without any test noticing.
    return std::string("mac_text=") + s.macText + " ssid=" + s.ssid + " security=" + std::to_string(s.securityType) +
           " passphrase=" + s.passphrase + " broker=" + s.brokerHost + ":" + std::to_string(s.brokerPort) +
           " latitude=" + s.latitude + " longitude=" + s.longitude;
}

// Puts the host's own options after the node's record, so one comparison covers both and catches a
// line that changes a setting other than its own.
std::string described(const host::Board& b) {
    // Six pairs of digits, five colons and the terminating zero: 12 + 5 + 1 = 18.
    char mac[18];
    std::snprintf(mac, sizeof(mac), "%02x:%02x:%02x:%02x:%02x:%02x", b.nwp.mac[0], b.nwp.mac[1], b.nwp.mac[2],
                  b.nwp.mac[3], b.nwp.mac[4], b.nwp.mac[5]);
    return described(b.node) + " mac=" + mac + " rf_scene=" + b.rf.scene + " rf_seed=" + std::to_string(b.rf.seed) +
           " rf_world=" + b.rf.world;
}

// GoogleTest builds a new fixture for each test, so the directories and the settings file are not
// shared between tests. Within one test, every call of read replaces the file at the same path.
class SettingsFile : public ::testing::Test {
protected:
    e2e::TempDir dir;
    // A second place for a scene of the same file name, so a path outside the settings file's
    // directory can be told from one beside it.
    e2e::TempDir scenes;
    // Built from dir, which must therefore be declared before it: members are initialised in the
    // order of declaration.
    std::string path = dir / "node.conf";

    // Reads `text` as the settings file into a board of the build's values.
    bool read(const std::string& text, host::Board& board, std::string* error) {
        // Binary mode writes the text byte for byte, which the tests of line ends and of the size
        // limit rely on.
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        // The node's record is passed directly, while the MAC address and the rf_ settings reach
        // the board through the options made from it.
        return host::settings::read_file(path, board.node, host::board_options(board), error);
    }
};

// Each case makes its change by hand on one fresh board and reads its line into another; the full
// descriptions must then agree, so a side effect on another setting fails as surely as a missing
// change.
TEST_F(SettingsFile, EachNameChangesItsOwnSettingAndNoOther) {
    // A relative scene is found beside the settings file, not in the working directory.
    std::filesystem::create_directory(dir / "scenes");
    // Empty files are enough here: reading the settings accepts a scene or world file without any
    // content.
    std::fclose(std::fopen((dir / "scenes/quiet.scene").c_str(), "w"));
    std::fclose(std::fopen((scenes / "quiet.scene").c_str(), "w"));
    std::filesystem::create_directory(dir / "worlds");
    std::fclose(std::fopen((dir / "worlds/city.world").c_str(), "w"));
    // Several rows sit on a limit: a name of 32 bytes, port 65535, seed 4294967295 (the largest
    // 32-bit value) and longitude 180. The sizes given to snprintf are the longest text plus its
    // terminating zero, such as 12 + 1 for mac_text. The passphrase row shows that a # inside a
    // value belongs to the value.
    const struct {
        std::string line;
        std::function<void(host::Board&)> change;
    } cases[] = {
        {"mac_text = 020000000007", [](host::Board& b) { std::snprintf(b.node.macText, 13, "020000000007"); }},
        {"ssid = Field Net 5", [](host::Board& b) { std::snprintf(b.node.ssid, 33, "Field Net 5"); }},
        {"ssid = " + std::string(32, 's'), [](host::Board& b) { std::snprintf(b.node.ssid, 33, "%s", std::string(32, 's').c_str()); }},
        {"security = 0", [](host::Board& b) { b.node.securityType = 0; }},
        {"passphrase = a # is no comment", [](host::Board& b) { std::snprintf(b.node.passphrase, 64, "a # is no comment"); }},
        {"broker_host = broker.site-1.lan", [](host::Board& b) { std::snprintf(b.node.brokerHost, 64, "broker.site-1.lan"); }},
        {"broker_port = 65535", [](host::Board& b) { b.node.brokerPort = 65535; }},
        {"latitude = -89.5", [](host::Board& b) { std::snprintf(b.node.latitude, 24, "-89.5"); }},
        {"latitude = 0", [](host::Board& b) { std::snprintf(b.node.latitude, 24, "0"); }},
        {"longitude = 180.000000000000000", [](host::Board& b) { std::snprintf(b.node.longitude, 24, "180.000000000000000"); }},
        {"mac = 02:00:00:00:00:0A", [](host::Board& b) { b.nwp.mac[0] = 2; b.nwp.mac[1] = b.nwp.mac[2] = b.nwp.mac[3] = b.nwp.mac[4] = 0; b.nwp.mac[5] = 10; }},
        {"rf_scene = scenes/quiet.scene", [this](host::Board& b) { b.rf.scene = dir / "scenes/quiet.scene"; }},
        {"rf_scene = " + scenes / "quiet.scene", [this](host::Board& b) { b.rf.scene = scenes / "quiet.scene"; }},
        {"rf_seed = 4294967295", [](host::Board& b) { b.rf.seed = 4294967295u; }},
        {"rf_world = worlds/city.world", [this](host::Board& b) { b.rf.world = dir / "worlds/city.world"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        host::Board read_board, expected;
        c.change(expected);
        std::string error;
        // The comment, the empty line and the line of blanks before the setting must all be passed
        // over.
        ASSERT_TRUE(read("# a node\n\n   \t\n" + c.line + "\n", read_board, &error)) << error;
        EXPECT_EQ(described(expected), described(read_board));
    }
}

TEST_F(SettingsFile, LinesMayHaveBlanksAroundAndWindowsLineEnds) {
    host::Board board;
    std::string error;
    // Tabs and spaces around the name, the equals sign and the value are dropped, as is the
    // carriage return: "Cafe  \r" is read as "Cafe". The comment is indented, and the last line
    // has no line end but still counts.
    ASSERT_TRUE(read("\tssid=Cafe  \r\n  # note\r\nbroker_port\t=\t1884\r\nmac_text = 0123456789ab", board, &error)) << error;
    EXPECT_STREQ("Cafe", board.node.ssid);
    EXPECT_EQ(1884, board.node.brokerPort);
    EXPECT_STREQ("0123456789ab", board.node.macText);
}

TEST_F(SettingsFile, AnEmptyFileKeepsTheBuildsValues) {
    host::Board board, build;
    std::string error;
    ASSERT_TRUE(read("", board, &error)) << error;
    // Compares with a board that was never read into, so this also covers the MAC address and the
    // rf_ options; the next check covers the node's record alone, against the build's image of it.
    EXPECT_EQ(described(build), described(board));
    EXPECT_EQ(described(host::settings::image()), described(board.node));
}

// Each bad line is placed second, after a comment and before "latitude = 1", and the whole error
// text is compared, including the path and line number. The comment counts as a line, so numbering
// follows the file and not the settings.
TEST_F(SettingsFile, ABadLineIsRefusedWithTheFileTheLineAndTheReason) {
    // Many rows miss a rule by one step: 33 bytes for a name, 11 digits for mac_text, '/' which
    // comes just before '0' in ASCII, or "1." with 22 zeros, which makes 24 characters where 23
    // are allowed. "02" and "060.5" have acceptable values but a leading zero. Control characters
    // come back as visible escapes such as \x1b, and the passphrase errors, unlike the others, do
    // not repeat the value.
    const struct {
        std::string line;
        std::string error;
        int at = 2;  // the line refused
    } cases[] = {
        {"colour = red", "unknown setting 'colour'"},
        {"SSID = x", "unknown setting 'SSID'"},
        {"rf_weather = w.txt", "unknown setting 'rf_weather'"},
        {"ssid", "expected NAME = VALUE"},
        {"latitude = 1", "latitude is set again; line 2 set it first", 3},
        {"mac_text = 9884E3F6643F", "mac_text must be 12 lower-case hexadecimal digits, not '9884E3F6643F'"},
        {"mac_text = 9884e3f6643", "mac_text must be 12 lower-case hexadecimal digits, not '9884e3f6643'"},
        {"mac_text = 9884e3f6643/", "mac_text must be 12 lower-case hexadecimal digits, not '9884e3f6643/'"},
        {"mac_text =", "mac_text must be 12 lower-case hexadecimal digits, not ''"},
        {"ssid = " + std::string(33, 's'),
         "ssid must be a network name of 1 to 32 bytes without control characters, not '" + std::string(33, 's') + "'"},
        {"ssid = a\x1b[2Jb", "ssid must be a network name of 1 to 32 bytes without control characters, not 'a\\x1b[2Jb'"},
        {"ssid = ", "ssid must be a network name of 1 to 32 bytes without control characters, not ''"},
        {"security = 1", "security must be 0 (open) or 2 (WPA/WPA2), not '1'"},
        {"security = 02", "security must be 0 (open) or 2 (WPA/WPA2), not '02'"},
        {"passphrase = Short7!", "passphrase must be 8 to 63 printable ASCII characters"},
        {"passphrase = " + std::string(64, 'p'), "passphrase must be 8 to 63 printable ASCII characters"},
        {"passphrase = Marble\tOrchid", "passphrase must be 8 to 63 printable ASCII characters"},
        {"broker_host = " + std::string(64, 'h'),
         "broker_host must be a host name or address of 1 to 63 letters, digits, '.', '-' or ':', not '" +
             std::string(64, 'h') + "'"},
        {"broker_host = my\"host",
         "broker_host must be a host name or address of 1 to 63 letters, digits, '.', '-' or ':', not 'my\"host'"},
        {"broker_port = 0", "broker_port must be a whole number from 1 to 65535, not '0'"},
        {"broker_port = 1883x", "broker_port must be a whole number from 1 to 65535, not '1883x'"},
        {"latitude = 90.5", "latitude must be decimal degrees from -90 to 90 in at most 23 characters, not '90.5'"},
        {"latitude = 060.5", "latitude must be decimal degrees from -90 to 90 in at most 23 characters, not '060.5'"},
        {"latitude = 60.", "latitude must be decimal degrees from -90 to 90 in at most 23 characters, not '60.'"},
        {"latitude = 6e1", "latitude must be decimal degrees from -90 to 90 in at most 23 characters, not '6e1'"},
        {"latitude = 1." + std::string(22, '0'),
         "latitude must be decimal degrees from -90 to 90 in at most 23 characters, not '1." + std::string(22, '0') + "'"},
        {"longitude = -180.1", "longitude must be decimal degrees from -180 to 180 in at most 23 characters, not '-180.1'"},
        {"longitude = 5,3", "longitude must be decimal degrees from -180 to 180 in at most 23 characters, not '5,3'"},
        {"mac = 98:84:e3:f6:64", "mac must be six hexadecimal bytes as XX:XX:XX:XX:XX:XX, not '98:84:e3:f6:64'"},
        {"mac = 98:84:e3:f6:64:3\x07", "mac must be six hexadecimal bytes as XX:XX:XX:XX:XX:XX, not '98:84:e3:f6:64:3\\x07'"},
        {"rf_seed = -1", "rf_seed must be a whole number from 0 to 4294967295, not '-1'"},
        {"rf_scene =", "rf_scene must be a file name, not ''"},
        {"rf_scene = none.scene", "rf_scene cannot be read: '" + dir / "none.scene" + "': No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        host::Board board;
        std::string error;
        EXPECT_FALSE(read("# a node\n" + c.line + "\nlatitude = 1\n", board, &error));
        EXPECT_EQ(path + ": line " + std::to_string(c.at) + ": " + c.error, error);
    }
}

TEST_F(SettingsFile, AFileThatCannotBeReadIsRefused) {
    host::Board board;
    std::string error;
    // The reason after the path is the system's own text for the failure, here for a file that
    // does not exist.
    EXPECT_FALSE(host::settings::read_file(dir / "none.conf", board.node, host::board_options(board), &error));
    EXPECT_EQ("cannot read the settings file '" + dir / "none.conf" + "': No such file or directory", error);
    // Linux lets a directory be opened for reading and fails the read itself, so this covers a
    // failure that a check of the open alone would miss.
    EXPECT_FALSE(host::settings::read_file(dir.path(), board.node, host::board_options(board), &error));
    EXPECT_EQ("cannot read the settings file '" + dir.path() + "': Is a directory", error);
    // One long comment line, valid in itself, so only the size can decide: 65537 bytes are refused
    // and 65536 accepted. The error names no line because the limit is on the file as a whole.
    EXPECT_FALSE(read(std::string(65537, '#'), board, &error));
    EXPECT_EQ(path + ": a settings file has at most 65536 bytes", error);
    EXPECT_TRUE(read(std::string(65536, '#'), board, &error)) << error;
}

}  // namespace
