// A simulated device (or RS-485 bus of devices) inside the caller's process: the console's demo mode and
// the tests start one on a free loopback port, a pseudo-terminal or the in-process USB backend.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/protocol/edition.h"
#include "device/device_service.h"
#include "device/pty_transport.h"
#include "device/tcp_transport.h"
#include "device/usb_transport.h"

namespace zorvan {

struct DeviceServerOptions {
  Edition edition = Edition::kS;
  std::string version;             // empty: the edition's device version ("S-DV1.10" / "J-DV1.10")
  std::vector<uint8_t> ids{1};     // RS-485 IDs; USB and the network reach the first
  int turnaround_ms = 2;
  bool line_rate = false;          // pace pseudo-terminal replies at 57600 baud
  std::vector<FaultRule> faults;
  std::string log_path;            // empty: no log
  uint32_t seed = 1;
  // Called before a write to a stored program (1-30) is acknowledged: the device's own memory keeps what
  // it acknowledged, so a state file must too. Calls are serialised.
  std::function<void()> persist_program_write;
};

class DeviceServer {
 public:
  explicit DeviceServer(DeviceServerOptions options = {});
  ~DeviceServer();
  DeviceServer(const DeviceServer&) = delete;
  DeviceServer& operator=(const DeviceServer&) = delete;

  // Opens the log if one was asked for; call before the transports. False with a reason on failure.
  bool Init(std::string* error);
  // Port 0 picks a free one; see tcp_port().
  bool StartTcp(const std::string& host = "127.0.0.1", uint16_t port = 0, bool allow_remote = false,
                std::string* error = nullptr);
  bool StartPty(std::string* error = nullptr);
  // The in-process USB device; created on first use.
  SimUsbBackend& Usb();
  void Stop();

  uint16_t tcp_port() const { return tcp_ ? tcp_->port() : 0; }
  std::string tcp_host() const { return tcp_ ? tcp_->host() : std::string(); }
  std::string pty_path() const { return pty_ ? pty_->slave_path() : std::string(); }
  DeviceBus& bus() { return bus_; }
  DeviceModel* device(uint8_t id) { return bus_.Find(id); }
  DeviceModel& primary() { return bus_.Primary(); }

 private:
  DeviceServerOptions options_;
  RequestLog log_;
  DeviceBus bus_;
  std::unique_ptr<DeviceService> service_;
  std::unique_ptr<TcpTransport> tcp_;
  std::unique_ptr<PtyTransport> pty_;
  std::unique_ptr<SimUsbBackend> usb_;
};

}  // namespace zorvan
