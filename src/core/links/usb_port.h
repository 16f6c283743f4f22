// The USB link: the device is found among the HID devices by vendor, product and release; frames travel
// in 65-byte reports; a thread writes report by report, reads report by report, retries and reopens.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/links/hid_backend.h"
#include "core/links/link.h"
#include "core/links/link_signals.h"

namespace zorvan {

inline constexpr uint16_t kUsbVendorId = 0x0483;
inline constexpr uint16_t kUsbProductId = 0x5750;
inline constexpr uint16_t kUsbReleaseNumber = 0x0200;

struct UsbPortSettings {
  std::chrono::milliseconds reply_wait{5000};       // the thread's wait for its events (no report: retry)
  std::chrono::milliseconds long_reply_wait{10000};  // extra wait for a network-name, rename or reset reply
  std::chrono::milliseconds settle_pause{50};        // after each event reset on open and close
  std::chrono::milliseconds read_slice{50};          // one backend read, so a close never waits long
  int attempts = 3;
  // Where the "USB in use" lock lives; empty: the per-user default (UsbLockPath()).
  std::string lock_path;
};

// $XDG_RUNTIME_DIR/zorvan-usb.lock, else ~/.cache/zorvan-usb.lock, else /tmp/zorvan-usb-<uid>.lock.
std::string UsbLockPath();

// Holds the per-user "USB in use" marker as an advisory lock: the system drops it when the process ends,
// so a crashed console cannot lock the others out.
class UsbInUseLock {
 public:
  UsbInUseLock() = default;
  ~UsbInUseLock() { Release(); }
  UsbInUseLock(const UsbInUseLock&) = delete;
  UsbInUseLock& operator=(const UsbInUseLock&) = delete;
  // False when another console holds it, or the lock file cannot be made.
  bool Acquire(const std::string& path);
  void Release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

class UsbPort : public Link {
 public:
  UsbPort(LinkHost& host, std::unique_ptr<HidBackend> backend, UsbPortSettings settings = {});
  ~UsbPort() override;
  UsbPort(const UsbPort&) = delete;
  UsbPort& operator=(const UsbPort&) = delete;

  Transport kind() const override { return Transport::kUsb; }
  bool Open(const std::string& unused) override;
  void Close() override;
  void CloseAtExit() override;
  bool IsOpen() const override { return open_; }
  void Transmit() override;

  // A device removal named `path` (a failing read or write of the open device reports its own): true when
  // it was the open device, which is then reported lost with kLostDeviceRemoved.
  bool DeviceRemoved(const std::string& path);
  // Why the last open or reopen failed (a diagnostic text, not shown).
  const std::string& diagnostic() const { return diagnostic_; }
  std::string device_path() const;
  int opens() const { return opens_.load(); }

 private:
  void CloseWith(std::chrono::milliseconds settle);
  enum Signal { kEnd = 0, kWrite, kReadStart, kGo, kSignalCount };

  bool FindAndOpen();
  void Run();
  void WriteChunk();
  void ReadReply();
  void ReadDone(const uint8_t* report, int length);
  void Retry(bool reopen);
  // The open device stopped answering the system: it has gone.
  void DeviceGone();
  void ReportLost(int lparam = 0);

  LinkHost& host_;
  std::unique_ptr<HidBackend> backend_;
  UsbPortSettings settings_;
  LinkSignals signals_{kSignalCount};
  UsbInUseLock in_use_;
  std::unique_ptr<HidDevice> read_;
  std::unique_ptr<HidDevice> write_;
  mutable std::mutex path_mu_;
  std::string path_;  // guarded by path_mu_
  std::string diagnostic_;
  std::atomic<bool> open_{false};
  std::atomic<bool> opened_flag_{false};  // the device is open (cleared by a removal)
  std::atomic<bool> lost_{false};
  std::atomic<int> opens_{0};
  std::thread thread_;
};

}  // namespace zorvan
