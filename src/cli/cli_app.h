// zorvanctl: the console's core driven from the command line.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace zorvan {

class HidBackend;

struct CliEnvironment {
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  bool err_is_terminal = false;  // progress redraws in place only on a terminal
  HidBackend* usb_backend = nullptr;  // null: the system's HID devices
};

// Runs one command line (without the program name); returns the exit status.
int RunCli(const std::vector<std::string>& args, const CliEnvironment& env);

}  // namespace zorvan
