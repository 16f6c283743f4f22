// The device's network side: a TCP listener serving any number of clients, one request at a time each.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "device/device_service.h"

namespace zorvan {

// True for 127.0.0.0/8 and "localhost".
bool IsLoopbackHost(const std::string& host);

class TcpTransport {
 public:
  explicit TcpTransport(DeviceService& service) : services_{&service} {}
  // Several devices, each behind its own listening port, all served by the transport's one thread.
  explicit TcpTransport(std::vector<DeviceService*> services) : services_(std::move(services)) {}
  ~TcpTransport() { Stop(); }
  TcpTransport(const TcpTransport&) = delete;
  TcpTransport& operator=(const TcpTransport&) = delete;

  // Port 0 picks a free port. Anything but a loopback address needs `allow_remote`. With several devices
  // they listen on `port`, `port` + 1, ... (each on a free port when `port` is 0).
  bool Start(const std::string& host, uint16_t port, bool allow_remote, std::string* error);
  void Stop();
  uint16_t port(size_t device = 0) const { return device < ports_.size() ? ports_[device] : 0; }
  size_t devices() const { return services_.size(); }
  const std::string& host() const { return host_; }
  // Connections accepted so far.
  int accepted() const { return accepted_.load(); }

 private:
  void Run();

  void CloseListeners();

  std::vector<DeviceService*> services_;
  std::string host_;
  std::vector<uint16_t> ports_;
  std::vector<int> listen_fds_;  // one per device, in the order of services_
  int stop_pipe_[2] = {-1, -1};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace zorvan
