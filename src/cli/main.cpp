/*
 * Entry point: hands the arguments after the program name to RunCli with the standard streams, and
 * leaves usb_backend null.
 */
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cli/cli_app.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  zorvan::CliEnvironment env;
  env.out = &std::cout;
  env.err = &std::cerr;
  env.err_is_terminal = ::isatty(STDERR_FILENO) == 1;
  return zorvan::RunCli(args, env);
}
