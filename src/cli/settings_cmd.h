// `zorvanctl settings`: print the device-wide settings of a device, or change one and wait for the device's
// acknowledgement.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "cli/cli_app.h"
#include "cli/targets.h"
#include "core/protocol/edition.h"

namespace zorvan {

struct SettingsCommand {
  std::vector<DeviceTarget> targets;  // the command runs on each in turn
  Edition edition = Edition::kS;
  std::chrono::seconds timeout{30};
  std::vector<std::string> args;  // after "settings"
};

// The command's help: every key with its values.
std::string SettingsHelpText();
int RunSettingsCommand(const SettingsCommand& command, const CliEnvironment& env);

}  // namespace zorvan
