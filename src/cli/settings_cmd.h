// `zorvanctl settings`: print the device-wide settings of a device, or change one and wait for the device's
// acknowledgement.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "cli/cli_app.h"
#include "core/protocol/edition.h"
#include "core/protocol/packet.h"

namespace zorvan {

// One device to talk to. The command runs on each target in turn.
struct DeviceTarget {
  Transport link = Transport::kNone;
  std::string port;  // serial port, or the network address
  int id = 1;        // RS-485 device ID
};

struct SettingsCommand {
  std::vector<DeviceTarget> targets;
  Edition edition = Edition::kS;
  std::chrono::seconds timeout{30};
  std::vector<std::string> args;  // after "settings"
};

// The command's help: every key with its values.
std::string SettingsHelpText();
int RunSettingsCommand(const SettingsCommand& command, const CliEnvironment& env);

}  // namespace zorvan
