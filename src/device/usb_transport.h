// The device's USB side, in-process: a HID backend that lists one device and exchanges 65-byte reports
// with it, so the console's USB link can run against the simulator without hardware.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "core/links/hid_backend.h"
#include "device/device_service.h"

namespace zorvan {

inline constexpr uint16_t kUsbVendor = 0x0483;
inline constexpr uint16_t kUsbProduct = 0x5750;
inline constexpr uint16_t kUsbRelease = 0x0200;
inline constexpr const char* kSimUsbPath = "sim:zorvan-device";

class SimUsbBackend : public HidBackend {
 public:
  explicit SimUsbBackend(DeviceService& service);
  ~SimUsbBackend() override;

  // Lists the device while plugged in; a vendor or product of 0 matches any.
  std::vector<HidDeviceInfo> Enumerate(uint16_t vendor, uint16_t product) override;
  std::unique_ptr<HidDevice> Open(const std::string& path) override;

  // Pulls the plug: open handles fail from now on (Read and Write return -1), and the device is not listed.
  void Unplug();
  // Plugs it back in; handles opened before stay dead, as after a real replug.
  void Plug();
  bool plugged() const;
  // A backend that forwards to this one, for owners that want their own backend object; it must not
  // outlive this one.
  std::unique_ptr<HidBackend> Proxy();

  // Shared by every handle of one plug-in session.
  struct Session;

 private:
  DeviceService& service_;
  mutable std::mutex mu_;
  std::shared_ptr<Session> session_;  // null while unplugged
};

}  // namespace zorvan
