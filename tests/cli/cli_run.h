// Runs zorvanctl in this process and collects what it printed; shared by the command-line suites.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_app.h"

namespace zorvan::clitest {

struct Result {
  int status;
  std::string out;
  std::string err;
};

inline Result RunTool(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  CliEnvironment env;
  env.out = &out;
  env.err = &err;
  const int status = RunCli(args, env);
  return {status, out.str(), err.str()};
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace zorvan::clitest
