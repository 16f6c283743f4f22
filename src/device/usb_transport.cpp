/*
 * A simulated USB HID device that runs in-process. Each plug-in session holds an Endpoint that
 * turns written frames into timed replies, which are queued as reports and handed to Read once
 * due. SimUsbBackend owns the current Session behind mu_, and every opened SimUsbDevice shares it.
 * Unplug therefore marks it gone and every handle fails, while Plug builds a fresh Session that
 * older handles never see. Locks are taken backend mu_ first, then the session's mu.
 */
#include "device/usb_transport.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>

namespace zorvan {

struct SimUsbBackend::Session {
  explicit Session(DeviceService& s) : endpoint(s, Transport::kUsb) {}
  using Clock = std::chrono::steady_clock;
  struct Report {
    Clock::time_point due;
    std::array<uint8_t, kUsbReportSize> bytes;
  };
  std::mutex mu;
  std::condition_variable cv;
  bool gone = false;
  Endpoint endpoint;
  std::deque<Report> reports;
  // Each reply is due at max(now, busy_until) plus its delay. Example: busy until now+30 ms with a
  // 10 ms reply gives now+40 ms.
  std::optional<Clock::time_point> busy_until;  // replies leave one after another
};

namespace {

class SimUsbDevice : public HidDevice {
 public:
  using Session = SimUsbBackend::Session;
  explicit SimUsbDevice(std::shared_ptr<Session> s) : s_(std::move(s)) {}

  int Write(const uint8_t* report, size_t length) override {
    std::vector<Outgoing> out;
    std::unique_lock lock(s_->mu);
    if (s_->gone) return -1;
    // A report shorter than two bytes carries no frame bytes; it is accepted without reaching the
    // endpoint.
    if (length < 2) return static_cast<int>(length);
    // Byte 0 is the report number; the frame bytes follow.
    s_->endpoint.Receive(report + 1, length - 1, out);
    for (const auto& o : out) {
      const auto now = Session::Clock::now();
      auto due = (s_->busy_until ? std::max(now, *s_->busy_until) : now) + std::chrono::milliseconds(o.delay_ms);
      s_->busy_until = due;
      // A reply goes out in 64-byte slices, each copied after the report-number byte 0, which
      // stays zero. A 150-byte reply becomes three reports (64, 64, 22) sharing one due time.
      for (size_t at = 0; at < o.bytes.size(); at += 64) {
        Session::Report r{due, {}};
        std::memcpy(r.bytes.data() + 1, o.bytes.data() + at, std::min<size_t>(64, o.bytes.size() - at));
        s_->reports.push_back(r);
      }
      // A closing reply ends the session: any later replies in `out` are dropped, and every handle
      // fails from then on.
      if (o.close) {
        s_->gone = true;
        break;
      }
    }
    s_->cv.notify_all();
    return static_cast<int>(length);
  }

  int Read(uint8_t* buffer, size_t length, int timeout_ms) override {
    std::unique_lock lock(s_->mu);
    // A negative timeout counts as 0, so the call only polls.
    const auto deadline = Session::Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
    for (;;) {
      if (s_->gone) return -1;
      const auto now = Session::Clock::now();
      if (!s_->reports.empty() && s_->reports.front().due <= now) {
        const auto r = s_->reports.front();
        s_->reports.pop_front();
        const size_t n = std::min(length, r.bytes.size());
        std::memcpy(buffer, r.bytes.data(), n);
        return static_cast<int>(n);
      }
      // Returns 0 when nothing became due before the deadline.
      if (now >= deadline) return 0;
      auto wake = deadline;
      if (!s_->reports.empty()) wake = std::min(wake, s_->reports.front().due);
      // Sleeps until the deadline or the front report's due time, whichever is first. Write and
      // Unplug notify, so new reports or a pull wake it early.
      s_->cv.wait_until(lock, wake);
    }
  }

 private:
  std::shared_ptr<Session> s_;
};


}  // namespace

std::unique_ptr<HidBackend> SimUsbBackend::Proxy() { return std::make_unique<BorrowedHidBackend>(*this); }

// The backend starts plugged in.
SimUsbBackend::SimUsbBackend(DeviceService& service) : service_(service) {
  session_ = std::make_shared<Session>(service_);
}

SimUsbBackend::~SimUsbBackend() { Unplug(); }

std::vector<HidDeviceInfo> SimUsbBackend::Enumerate(uint16_t vendor, uint16_t product) {
  std::lock_guard lock(mu_);
  if (!session_) return {};
  {
    std::lock_guard s(session_->mu);
    // The session can be gone without Unplug, after a closing reply, so both null and gone count
    // as unplugged.
    if (session_->gone) return {};
  }
  if ((vendor != 0 && vendor != kUsbVendor) || (product != 0 && product != kUsbProduct)) return {};
  return {HidDeviceInfo{kSimUsbPath, kUsbVendor, kUsbProduct, kUsbRelease}};
}

std::unique_ptr<HidDevice> SimUsbBackend::Open(const std::string& path) {
  std::lock_guard lock(mu_);
  if (!session_ || path != kSimUsbPath) return nullptr;
  {
    std::lock_guard s(session_->mu);
    if (session_->gone) return nullptr;
  }
  return std::make_unique<SimUsbDevice>(session_);
}

void SimUsbBackend::Unplug() {
  std::lock_guard lock(mu_);
  if (!session_) return;
  {
    std::lock_guard s(session_->mu);
    session_->gone = true;
    session_->reports.clear();
  }
  session_->cv.notify_all();
  session_.reset();
}

void SimUsbBackend::Plug() {
  std::lock_guard lock(mu_);
  // A session ended by a closing reply is replaced too; a live one is left as it is.
  if (session_) {
    std::lock_guard s(session_->mu);
    if (!session_->gone) return;
  }
  session_ = std::make_shared<Session>(service_);
}

bool SimUsbBackend::plugged() const {
  std::lock_guard lock(mu_);
  if (!session_) return false;
  std::lock_guard s(session_->mu);
  return !session_->gone;
}

}  // namespace zorvan
