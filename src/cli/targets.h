// The devices one zorvanctl call works on, and the roll-out: one command run on several devices in turn.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/cli_app.h"
#include "core/protocol/packet.h"

namespace zorvan {

// One device to talk to.
struct DeviceTarget {
  Transport link = Transport::kNone;
  std::string port;  // serial port, or the network address
  int id = 1;        // RS-485 device ID
};

// The link options as typed: `--net HOST[:PORT],HOST[:PORT],...`, or `--serial PORT` with `--id N,N,...`
// (the devices on one bus), or `--usb`. Without a link there is one target with no link, so the command can
// say a link is needed. False with a one-line reason.
bool ParseTargets(Transport link, const std::string& port, const std::string& ids, std::vector<DeviceTarget>& targets,
                  std::string& error);

// How a device is named in its result line.
std::string TargetLabel(const DeviceTarget& target);

// The commands that may be given several devices, for the usage message.
extern const char* const kRolloutCommands;
bool IsRolloutCommand(const std::string& command, const std::vector<std::string>& args);

// Runs a command on one device; its messages go to env.err, its output to env.out.
using TargetRun = std::function<int(const DeviceTarget& target, const CliEnvironment& env)>;

// One target: just that run, its output unchanged. Several: each in turn, going on past one that fails; each
// device's messages are held back and a result line goes to env.err per device, "TARGET: done" or
// "TARGET: ERROR". Returns 1 when any device failed.
int RunOnTargets(const std::vector<DeviceTarget>& targets, const CliEnvironment& env, const TargetRun& run);

}  // namespace zorvan
