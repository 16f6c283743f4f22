// The device's network side: a TCP listener serving any number of clients, one request at a time each.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "device/device_service.h"

namespace zorvan {

// True for 127.0.0.0/8 and "localhost".
bool IsLoopbackHost(const std::string& host);

class TcpTransport {
 public:
  explicit TcpTransport(DeviceService& service) : service_(service) {}
  ~TcpTransport() { Stop(); }
  TcpTransport(const TcpTransport&) = delete;
  TcpTransport& operator=(const TcpTransport&) = delete;

  // Port 0 picks a free port. Anything but a loopback address needs `allow_remote`.
  bool Start(const std::string& host, uint16_t port, bool allow_remote, std::string* error);
  void Stop();
  uint16_t port() const { return port_; }
  const std::string& host() const { return host_; }
  // Connections accepted so far.
  int accepted() const { return accepted_.load(); }

 private:
  void Run();

  DeviceService& service_;
  std::string host_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace zorvan
