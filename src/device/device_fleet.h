// Many independent devices in one process, each behind its own TCP port with its own memory, as the
// rooms of a venue are: for trying a service with a hundred rooms on one machine. One thread serves them
// all; a device costs its memory and a listening socket.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/device_server.h"

namespace zorvan {

class DeviceFleet {
 public:
  // `count` devices made as `options` says (each answers on the network as the first of options.ids).
  DeviceFleet(DeviceServerOptions options, size_t count);
  ~DeviceFleet();
  DeviceFleet(const DeviceFleet&) = delete;
  DeviceFleet& operator=(const DeviceFleet&) = delete;

  // Opens the log if one was asked for; all devices share it.
  bool Init(std::string* error);
  // Device i listens on `first_port` + i, or each on a free port when `first_port` is 0.
  bool StartTcp(const std::string& host, uint16_t first_port, bool allow_remote, std::string* error);
  void Stop();

  size_t size() const { return buses_.size(); }
  uint16_t port(size_t i) const { return tcp_ ? tcp_->port(i) : 0; }
  std::string host() const { return tcp_ ? tcp_->host() : std::string(); }
  DeviceModel& device(size_t i) { return buses_[i]->Primary(); }

 private:
  DeviceServerOptions options_;
  RequestLog log_;
  std::vector<std::unique_ptr<DeviceBus>> buses_;
  std::vector<std::unique_ptr<DeviceService>> services_;
  std::unique_ptr<TcpTransport> tcp_;
};

}  // namespace zorvan
