// Command line of zorvan-device.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/device_server.h"

namespace zorvan {

struct DeviceCommandLine {
  DeviceServerOptions server;
  bool tcp = false;
  std::string tcp_host = "127.0.0.1";
  uint16_t tcp_port = 8899;
  // Above 0: this many independent devices on the network, on tcp_port, tcp_port + 1, ...
  int tcp_count = 0;
  bool allow_remote = false;
  bool pty = false;
  std::string state_path;
  bool help = false;
  bool version = false;  // print the program's release
};

// False with a message on a bad argument. Without --tcp or --pty the device listens on 127.0.0.1:8899.
bool ParseDeviceCommandLine(const std::vector<std::string>& args, DeviceCommandLine& out, std::string* error);
const char* DeviceUsage();

}  // namespace zorvan
