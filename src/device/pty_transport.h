// The device's RS-485 side: a pseudo-terminal whose slave end a console opens as its serial port. Every
// device of the bus listens on it; only the addressed one answers.
#pragma once

#include <string>
#include <thread>

#include "device/device_service.h"

namespace zorvan {

// One byte on a 57600 baud 8N1 line: ten bits.
inline constexpr double kSerialByteSeconds = 10.0 / 57600.0;

class PtyTransport {
 public:
  explicit PtyTransport(DeviceService& service) : service_(service) {}
  ~PtyTransport() { Stop(); }
  PtyTransport(const PtyTransport&) = delete;
  PtyTransport& operator=(const PtyTransport&) = delete;

  // `line_rate` paces reply bytes as a 57600 baud line would.
  bool Start(bool line_rate, std::string* error);
  void Stop();
  const std::string& slave_path() const { return slave_path_; }

 private:
  void Run();
  bool Send(const std::vector<uint8_t>& bytes);

  DeviceService& service_;
  bool line_rate_ = false;
  int master_fd_ = -1;
  int slave_keep_fd_ = -1;  // held open so the master never sees a hang-up between console sessions
  int stop_pipe_[2] = {-1, -1};
  std::string slave_path_;
  std::thread thread_;
};

}  // namespace zorvan
