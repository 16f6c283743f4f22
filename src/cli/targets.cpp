/*
 * Turns the link options into DeviceTarget entries and runs a command over them. ParseTargets
 * checks every comma-separated ID against 1..kMaxDeviceId. It then makes one target per network
 * address, each with the first ID; one per ID on a serial port; or a single target otherwise.
 * RunOnTargets calls the command directly for one target. For several, it gives each run a private
 * error stream with the terminal flag off. It then reduces that captured text to its last
 * non-empty line as the device's result.
 */
#include "cli/targets.h"

#include <iostream>
#include <sstream>

#include "core/protocol/records.h"

namespace zorvan {
namespace {

// Always returns at least one item: "" gives one empty item, and "a,,b" gives "a", "", "b".
std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    items.push_back(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

bool ParseId(const std::string& s, int& out) {
  // Three digits at most keeps std::stoi from overflowing; signs and spaces are refused, while
  // "007" passes as 7.
  if (s.empty() || s.size() > 3 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  const int v = std::stoi(s);
  if (v < 1 || v > kMaxDeviceId) return false;
  out = v;
  return true;
}

// The last thing a device's run said: its error.
std::string LastMessage(const std::string& text) {
  std::string last;
  size_t start = 0;
  // The <= lets text after the last line break be read; empty segments between \r and \n are
  // skipped, so "x\ny\r\n" yields "y".
  while (start <= text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) last = text.substr(start, end - start);
    start = end + 1;
  }
  return last;
}

}  // namespace

const char* const kRolloutCommands = "write-scene, restore, recall, store and settings set";

bool ParseTargets(Transport link, const std::string& port, const std::string& ids, std::vector<DeviceTarget>& targets,
                  std::string& error) {
  // An empty ids string splits into one empty item and fails as a bad ID.
  targets.clear();
  std::vector<int> id_list;
  for (const std::string& s : SplitList(ids)) {
    int id = 0;
    if (!ParseId(s, id)) {
      error = "device ID 1-250 expected";
      return false;
    }
    id_list.push_back(id);
  }
  // With no link, several IDs pass this check, but the single target made below carries only the
  // first.
  if (id_list.size() > 1 && link != Transport::kSerial && link != Transport::kNone) {
    error = "several device IDs need --serial PORT";
    return false;
  }
  if (link == Transport::kNetwork) {
    for (const std::string& address : SplitList(port)) {
      if (address.empty()) {
        error = "empty address in the --net list";
        return false;
      }
      // Every network target carries the first ID.
      targets.push_back({link, address, id_list.front()});
    }
  } else if (link == Transport::kSerial) {
    for (int id : id_list) targets.push_back({link, port, id});
  } else {
    // USB and no-link each give exactly one target, even when port is empty.
    targets.push_back({link, port, id_list.front()});
  }
  return true;
}

std::string TargetLabel(const DeviceTarget& target) {
  switch (target.link) {
    case Transport::kSerial: return target.port + " id " + std::to_string(target.id);
    case Transport::kUsb: return "usb";
    default: return target.port;
  }
}

bool IsRolloutCommand(const std::string& command, const std::vector<std::string>& args) {
  if (command == "settings") return !args.empty() && args[0] == "set";
  return command == "write-scene" || command == "restore" || command == "recall" || command == "store";
}

int RunOnTargets(const std::vector<DeviceTarget>& targets, const CliEnvironment& env, const TargetRun& run) {
  // A single target keeps the caller's streams and terminal flag, so its messages and progress
  // appear unchanged.
  if (targets.size() == 1) return run(targets.front(), env);
  int status = 0;
  for (const DeviceTarget& target : targets) {
    std::ostringstream messages;
    CliEnvironment one = env;
    one.err = &messages;
    // Captured text is not a terminal, so a ProgressLine there writes whole lines rather than
    // carriage-return redraws.
    one.err_is_terminal = false;
    const int result = run(target, one);
    std::string said = LastMessage(messages.str());
    // A failing run that printed nothing still gets a result word.
    if (result != 0 && said.empty()) said = "failed";
    *env.err << TargetLabel(target) << ": " << (result == 0 ? "done" : said) << "\n" << std::flush;
    // Any nonzero result, a usage status 2 included, makes the overall status 1.
    if (result != 0) status = 1;
  }
  return status;
}

}  // namespace zorvan
