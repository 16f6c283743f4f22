/*
 * Adapts hidapi to the HidBackend and HidDevice interfaces when ZORVAN_HAVE_HIDAPI is defined, and
 * otherwise supplies a factory that returns null. Each device object owns its hid_device handle
 * and closes it when destroyed. Read shifts the incoming report one byte right, so byte 0 always
 * holds a zero report number.
 */
#include "core/links/hidapi_backend.h"

#ifdef ZORVAN_HAVE_HIDAPI
#include <hidapi.h>

#include <cstring>
#endif

namespace zorvan {

#ifdef ZORVAN_HAVE_HIDAPI
namespace {

class HidapiDevice : public HidDevice {
 public:
  explicit HidapiDevice(hid_device* d) : d_(d) {}
  ~HidapiDevice() override { hid_close(d_); }

  int Write(const uint8_t* report, size_t length) override { return hid_write(d_, report, length); }

  int Read(uint8_t* buffer, size_t length, int timeout_ms) override {
    // A buffer shorter than 2 leaves no room behind the report-number byte, so it is answered like
    // a time-out.
    if (length < 2) return 0;
    // hidraw leaves out the report number of unnumbered reports; callers expect it in byte 0.
    const int n = hid_read_timeout(d_, buffer + 1, length - 1, timeout_ms);
    if (n <= 0) return n;
    buffer[0] = 0;
    // Counts the inserted report-number byte: a 64-byte report read through hidapi is returned as
    // 65.
    return n + 1;
  }

 private:
  hid_device* d_;
};

class HidapiBackend : public HidBackend {
 public:
  std::vector<HidDeviceInfo> Enumerate(uint16_t vendor, uint16_t product) override {
    std::vector<HidDeviceInfo> out;
    hid_device_info* list = hid_enumerate(vendor, product);
    for (hid_device_info* d = list; d; d = d->next)
      out.push_back({d->path ? d->path : "", d->vendor_id, d->product_id, d->release_number});
    hid_free_enumeration(list);
    return out;
  }

  std::unique_ptr<HidDevice> Open(const std::string& path) override {
    hid_device* d = hid_open_path(path.c_str());
    if (!d) return nullptr;
    return std::make_unique<HidapiDevice>(d);
  }
};

}  // namespace

std::unique_ptr<HidBackend> MakeHidapiBackend() {
  // A failing hid_init yields null, the same answer a build without hidapi gives.
  if (hid_init() != 0) return nullptr;
  return std::make_unique<HidapiBackend>();
}

#else

std::unique_ptr<HidBackend> MakeHidapiBackend() { return nullptr; }

#endif

}  // namespace zorvan
