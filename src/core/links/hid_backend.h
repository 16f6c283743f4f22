// The few HID calls the USB link needs, behind an interface so the link can run against a simulated device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zorvan {

struct HidDeviceInfo {
  std::string path;
  uint16_t vendor = 0;
  uint16_t product = 0;
  uint16_t release = 0;
};

class HidDevice {
 public:
  virtual ~HidDevice() = default;
  // One output report (65 bytes, report number first). Returns bytes written, or -1 when the device is gone.
  virtual int Write(const uint8_t* report, size_t length) = 0;
  // One input report: bytes read, 0 on time-out, -1 when the device is gone.
  virtual int Read(uint8_t* buffer, size_t length, int timeout_ms) = 0;
};

class HidBackend {
 public:
  virtual ~HidBackend() = default;
  virtual std::vector<HidDeviceInfo> Enumerate(uint16_t vendor, uint16_t product) = 0;
  virtual std::unique_ptr<HidDevice> Open(const std::string& path) = 0;
};

// Lends a backend that someone else keeps alive to an owner that wants a backend of its own.
class BorrowedHidBackend : public HidBackend {
 public:
  explicit BorrowedHidBackend(HidBackend& inner) : inner_(inner) {}
  std::vector<HidDeviceInfo> Enumerate(uint16_t vendor, uint16_t product) override {
    return inner_.Enumerate(vendor, product);
  }
  std::unique_ptr<HidDevice> Open(const std::string& path) override { return inner_.Open(path); }

 private:
  HidBackend& inner_;
};

}  // namespace zorvan
