/*
 * Implements the USB link and the per-user lock that keeps two consoles off the device at once.
 * Open takes the lock, opens the first matching HID device twice (one handle reads, one writes)
 * and starts a worker thread. Transmit raises the write and go signals. The thread writes the
 * host's send buffer report by report, then reads reply reports until the host accepts one. A
 * timeout makes it rewrite the request from the first chunk. A rejected reply also reopens the
 * device. Running out of attempts, or a failed read or write, reports the link lost through the
 * host, once per open.
 */
#include "core/links/usb_port.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace zorvan {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Null, empty, missing, non-directory and unwritable paths all fail, so each fallback in
// UsbLockPath is tried in turn.
bool UsableDir(const char* dir) {
  struct stat st {};
  return dir && *dir && ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && ::access(dir, W_OK) == 0;
}

}  // namespace

std::string UsbLockPath() {
  // The /tmp fallback name carries the user id, so users sharing /tmp each get their own lock
  // file.
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); UsableDir(run)) return std::string(run) + "/zorvan-usb.lock";
  if (const char* home = std::getenv("HOME"); home && *home) {
    const std::string cache = std::string(home) + "/.cache";
    if (UsableDir(cache.c_str())) return cache + "/zorvan-usb.lock";
  }
  return "/tmp/zorvan-usb-" + std::to_string(::getuid()) + ".lock";
}

bool UsbInUseLock::Acquire(const std::string& path) {
  // Releasing first means a second Acquire never holds two descriptors; if the new attempt fails,
  // no lock is held at all.
  Release();
  // No symlinks followed: the fallback folder is shared by every user.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // LOCK_NB makes a lock held by another process fail at once instead of blocking the caller.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

void UsbInUseLock::Release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

// --- UsbPort ---------------------------------------------------------------------------------------------------

UsbPort::UsbPort(LinkHost& host, std::unique_ptr<HidBackend> backend, UsbPortSettings settings)
    : host_(host), backend_(std::move(backend)), settings_(std::move(settings)) {}

UsbPort::~UsbPort() { Close(); }

bool UsbPort::FindAndOpen() {
  // Handles and path are cleared before the search, so a failed search leaves device_path empty
  // and no stale handle for the thread.
  read_.reset();
  write_.reset();
  {
    std::scoped_lock lock(path_mu_);
    path_.clear();
  }
  if (!backend_) {
    diagnostic_ = "没有查找到可用设备";
    return false;
  }
  for (const HidDeviceInfo& info : backend_->Enumerate(kUsbVendorId, kUsbProductId)) {
    // Only the release number decides the match beyond vendor and product, and it is checked here;
    // entries the backend returns with other ids are skipped too.
    if (info.vendor != kUsbVendorId || info.product != kUsbProductId || info.release != kUsbReleaseNumber) continue;
    // The first match decides, whether or not it opens.
    read_ = backend_->Open(info.path);
    if (!read_) {
      diagnostic_ = "USB设备创建读句柄失败";
      return false;
    }
    write_ = backend_->Open(info.path);
    if (!write_) {
      read_.reset();
      diagnostic_ = "USB设备创建写句柄失败";
      return false;
    }
    {
      std::scoped_lock lock(path_mu_);
      path_ = info.path;
    }
    diagnostic_.clear();
    // Counts every successful open, including the reopens Retry makes after a rejected reply.
    opens_.fetch_add(1);
    return true;
  }
  diagnostic_ = "没有查找到可用设备";
  return false;
}

bool UsbPort::Open(const std::string&) {
  Close();
  if (!signals_.ok()) return false;
  if (!in_use_.Acquire(settings_.lock_path.empty() ? UsbLockPath() : settings_.lock_path)) {
    diagnostic_ = "USB in use";
    return false;
  }
  if (!FindAndOpen()) {
    in_use_.Release();
    return false;
  }
  // With four signals and the default 50 ms pause, opening waits about 200 ms before the thread
  // starts.
  for (int i = 0; i < kSignalCount; ++i) {
    signals_.Reset(i);
    std::this_thread::sleep_for(settings_.settle_pause);
  }
  lost_ = false;
  opened_flag_ = true;
  open_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void UsbPort::Close() { CloseWith(settings_.settle_pause); }

void UsbPort::CloseAtExit() { CloseWith(std::chrono::milliseconds(0)); }

void UsbPort::CloseWith(std::chrono::milliseconds settle) {
  const bool was_open = open_ || thread_.joinable();
  signals_.StopThread(thread_, kEnd, kGo, settle, was_open);
  read_.reset();
  write_.reset();
  opened_flag_ = false;
  in_use_.Release();
  open_ = false;
}

void UsbPort::Transmit() {
  if (lost_) return;  // the console is closing this link
  signals_.SetMany(LinkSignals::Bit(kWrite) | LinkSignals::Bit(kGo));
}

std::string UsbPort::device_path() const {
  std::scoped_lock lock(path_mu_);
  return path_;
}

bool UsbPort::DeviceRemoved(const std::string& path) {
  // exchange(false) lets only the first removal of the open device report it lost; later calls
  // return false until the next open sets the flag again.
  if (path.empty() || path != device_path() || !opened_flag_.exchange(false)) return false;
  ReportLost(kLostDeviceRemoved);
  return true;
}

void UsbPort::DeviceGone() {
  opened_flag_ = false;
  ReportLost(kLostDeviceRemoved);
}

void UsbPort::ReportLost(int lparam) {
  // lost_ is cleared only in Open, so the host hears of a loss at most once per open.
  if (lost_.exchange(true)) return;
  host_.LinkLost(Transport::kUsb, lparam);
}

void UsbPort::Run() {
  constexpr uint32_t kGoMask = LinkSignals::Bit(kEnd) | LinkSignals::Bit(kGo);
  constexpr uint32_t kWorkMask = LinkSignals::Bit(kEnd) | LinkSignals::Bit(kWrite) | LinkSignals::Bit(kReadStart);
  for (;;) {
    // The first wait blocks until kGo or kEnd. kGo is reset only after an accepted reply, so
    // during an exchange this wait passes straight on to the work wait.
    if (signals_.Wait(kGoMask, -1, milliseconds(-1)) == kEnd) return;
    const int ev = signals_.Wait(kWorkMask, -1, settings_.reply_wait);
    if (ev == kEnd) return;
    if (ev == kWrite) {
      signals_.Reset(kWrite);
      // usb_last_chunk set means the whole request has been written, so the thread turns to
      // reading the reply.
      if (host_.SendBuffer(Transport::kUsb).usb_last_chunk)
        signals_.Set(kReadStart);
      else
        WriteChunk();
    } else if (ev == kReadStart) {
      signals_.Reset(kReadStart);
      ReadReply();
    }
  }
}

void UsbPort::WriteChunk() {
  const auto report = NextUsbReport(host_.SendBuffer(Transport::kUsb));
  if (!write_ || write_->Write(report.data(), report.size()) < 0) {
    DeviceGone();
    return;
  }
  signals_.Set(kWrite);  // the completed write brings the next chunk
}

void UsbPort::ReadReply() {
  const ExpectedReply expected = host_.SendBuffer(Transport::kUsb).expected;
  milliseconds wait = settings_.reply_wait;
  if (expected != ExpectedReply::kNone) wait += settings_.long_reply_wait;
  // With the defaults, a request expecting a reply gets 5000 + 10000 = 15000 ms; any other gets
  // 5000 ms.
  const auto deadline = Clock::now() + wait;
  uint8_t report[kUsbReportSize];
  for (;;) {
    if (signals_.IsSet(kEnd)) return;
    // Rounding up keeps a sub-millisecond remainder as 1 ms instead of ending the wait early.
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) break;
    // Each read is capped at read_slice (50 ms by default), so kEnd is seen within about that
    // long.
    const int n = read_ ? read_->Read(report, sizeof report, static_cast<int>(std::min(left, settings_.read_slice).count()))
                        : -1;
    if (n < 0) {
      DeviceGone();
      return;
    }
    if (n > 0) {
      ReadDone(report, n);
      return;
    }
  }
  // No report in time: the request is written again from its first chunk.
  Packet& tx = host_.SendBuffer(Transport::kUsb);
  host_.ClearBuffers(Transport::kUsb, false);
  // Resetting the offset and last-chunk flag makes the next WriteChunk start again from the
  // request's first report.
  tx.usb_offset = 0;
  tx.usb_last_chunk = false;
  Retry(false);
}

void UsbPort::ReadDone(const uint8_t* report, int length) {
  // Byte 0 is the report number.
  const RxResult r = length > 1 ? host_.Receive(Transport::kUsb, report + 1, static_cast<size_t>(length - 1))
                                : RxResult::kIncomplete;
  if (r == RxResult::kIncomplete) {
    signals_.Set(kReadStart);
    return;
  }
  // Clearing kGo sends the thread back to waiting for the next Transmit before the host is told
  // the exchange is done.
  if (r == RxResult::kAccepted) {
    signals_.Reset(kGo);
    host_.ExchangeDone();
    return;
  }
  // Any other result is treated as a rejected reply: the request is rewritten from its start after
  // reopening the device.
  Packet& tx = host_.SendBuffer(Transport::kUsb);
  host_.ClearBuffers(Transport::kUsb, false);
  tx.usb_offset = 0;
  tx.usb_last_chunk = false;
  Retry(true);
}

void UsbPort::Retry(bool reopen) {
  Packet& tx = host_.SendBuffer(Transport::kUsb);
  ++tx.retries;
  // With attempts at 3, the call that raises retries to 3 reports the link lost instead of
  // retrying.
  if (tx.retries >= settings_.attempts) {
    ReportLost();
    return;
  }
  if (reopen && !FindAndOpen()) {
    DeviceGone();  // not found again
    return;
  }
  // kGo is still set, so this write signal restarts the exchange at once.
  signals_.Set(kWrite);
}

}  // namespace zorvan
