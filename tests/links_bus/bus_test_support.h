// What the shared-line tests share: a simulated bus with a request log, and the requests read back from
// it in the order they went over the line.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "device/device_server.h"

namespace zorvan::bustest {

// One request as the device heard it.
struct Heard {
  uint8_t command, id, program, group, channel, block;
};

inline std::vector<Heard> HeardRequests(const std::string& log_path) {
  std::vector<Heard> out;
  std::ifstream in(log_path);
  std::string line;
  while (std::getline(in, line)) {
    // "SECONDS pty req HEX"
    const auto req = line.find(" req ");
    if (req == std::string::npos) continue;
    const std::string hex = line.substr(req + 5);
    if (hex.size() < 2 * 12) continue;
    auto byte = [&](int i) { return static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16)); };
    out.push_back({byte(4), byte(7), byte(8), byte(9), byte(10), byte(11)});
  }
  return out;
}

class TempFolder {
 public:
  TempFolder() {
    path_ = std::filesystem::temp_directory_path() /
            ("zorvan-links-bus-" + std::to_string(::getpid()) + "-" + std::to_string(next_++));
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  static inline int next_ = 0;
  std::filesystem::path path_;
};

// A pseudo-terminal bus of devices, each marked by one output gain (100 + its ID), logging every request.
inline std::unique_ptr<DeviceServer> MarkedBus(std::vector<uint8_t> ids, const std::string& log_path,
                                               std::vector<FaultRule> faults = {}, int turnaround_ms = 2) {
  DeviceServerOptions o;
  o.ids = ids;
  o.faults = std::move(faults);
  o.turnaround_ms = turnaround_ms;
  o.log_path = log_path;
  auto server = std::make_unique<DeviceServer>(o);
  std::string error;
  EXPECT_TRUE(server->Init(&error)) << error;
  EXPECT_TRUE(server->StartPty(&error)) << error;
  for (uint8_t id : ids) {
    DeviceMemory m = server->device(id)->Memory();
    m.running.SetI16(Region::kOutput, 5, out_field::kGain, static_cast<int16_t>(100 + id));
    m.programs.Program(kProgramCount).image.SetI16(Region::kOutput, 6, out_field::kGain,
                                                   static_cast<int16_t>(200 + id));
    server->device(id)->SetMemory(m);
  }
  return server;
}

}  // namespace zorvan::bustest
