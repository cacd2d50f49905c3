// The board's settings record on this host: the build's values, the record
// the firmware reads, and the settings file of sweepnode --settings.
//
// File grammar: one `name = value` a line, blanks around both ignored; a
// line that is blank or starts with `#` says nothing. Each name at most
// once. Names: the record's (mac_text, ssid, security, passphrase,
// broker_host, broker_port, latitude, longitude) and the host's own (mac,
// rf_scene, rf_seed, rf_world, taken as --mac, --rf-scene, --rf-seed and
// --rf-world take them; a relative rf_scene or rf_world is found beside the
// settings file).
#pragma once

#include <string>

#include "board_settings.h"
#include "platform/host/command_line.h"

namespace host::settings {

// The build's values (its cache variables).
Board_Settings image();

// The record Board_getSettings hands the firmware: the build's values until
// set at boot; tests change it between cases, never while a node runs.
Board_Settings& record();

// Reads the settings file at `path` into `record` and, through the host's
// own options among `hostOptions`, into the board they write. False, with
// `error` as "PATH: line N: REASON" (or "cannot read ..."), on the first
// fault; what was read before it may have been written.
bool read_file(const std::string& path, Board_Settings& record, const cli::Options& hostOptions,
               std::string* error);

}  // namespace host::settings
