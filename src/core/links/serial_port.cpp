#include "core/links/serial_port.h"

#include "core/links/link_messages.h"
#include "core/links/serial_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <utility>

namespace zorvan {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kProbeIdLast = 250;
// Far more than the replies of a whole search could fill.
constexpr size_t kLateLimit = 64 * 1024;

}  // namespace

std::string SerialDevicePath(const std::string& port) {
  if (!port.empty() && port.front() == '/') return port;
  return "/dev/" + port;
}

int SerialAccessError(const std::string& port) {
  const std::string path = SerialDevicePath(port);
  if (::access(path.c_str(), F_OK) != 0) return 0;  // gone: the plain failure says enough
  return ::access(path.c_str(), R_OK | W_OK) == 0 ? 0 : errno;
}

namespace {

void ConfigureLine(int fd, const std::string& port, std::vector<std::string>& warnings) {
  auto warn = [&](const char* step) {
    warnings.push_back(std::string("WARNING:  ") + step + " Failed with the following error: \n" +
                       std::strerror(errno) + "\nPort: " + port + "\n");
  };
  // Nobody else may open the port while the link holds it.
  if (::ioctl(fd, TIOCEXCL) != 0) warn("TIOCEXCL");
  termios t{};
  if (::tcgetattr(fd, &t) != 0) {
    warn("tcgetattr()");
  } else {
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B57600);
    ::cfsetospeed(&t, B57600);
    t.c_cflag &= ~(PARENB | CSTOPB | CSIZE | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSANOW, &t) != 0) warn("tcsetattr()");
  }
  // The RS-485 adapter's driver is enabled by RTS.
  int rts = TIOCM_RTS;
  if (::ioctl(fd, TIOCMBIS, &rts) != 0) warn("TIOCMBIS(RTS)");
  ::tcflush(fd, TCIOFLUSH);
}

}  // namespace

int OpenSerialLine(const std::string& port, std::vector<std::string>* warnings) {
  const int fd = ::open(SerialDevicePath(port).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return -1;
  // Frames go only to a character device: a typed path naming a file or a folder is not a port.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
    ::close(fd);
    errno = ENOTTY;
    return -1;
  }
  std::vector<std::string> failed;
  ConfigureLine(fd, port, failed);
  if (warnings) *warnings = std::move(failed);
  return fd;
}

SerialPort::SerialPort(LinkHost& host, SerialPortSettings settings, std::shared_ptr<SerialBus> bus)
    : host_(host), settings_(settings), bus_(std::move(bus)) {}

SerialPort::~SerialPort() { Close(); }

bool SerialPort::Open(const std::string& port) {
  Close();
  port_ = port;
  if (!signals_.ok()) return false;
  if (bus_) {
    // A link given a line opens nothing else.
    if (!bus_->Names(port)) {
      errno = EINVAL;
      return false;
    }
    fd_ = bus_->Attach(&warnings_);
    attached_ = fd_ >= 0;
  } else {
    fd_ = OpenSerialLine(port, &warnings_);
  }
  if (fd_ < 0) return false;
  signals_.ResetAll();
  turn_ = rewrite_ = false;
  heard_.Clear();
  lost_ = false;
  fresh_ = false;
  open_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void SerialPort::Close() {
  if (thread_.joinable()) {
    signals_.Set(kShutdown);
    signals_.Set(kGo);
    thread_.join();
  }
  if (attached_) {
    // The line is the bus's: give up the turn, and the port closes with its last link.
    bus_->EndTurn(signals_);
    bus_->Detach();
    attached_ = false;
    fd_ = -1;
  }
  turn_ = false;
  signals_.ResetAll();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  open_ = false;
}

bool SerialPort::TakeTurn() {
  if (!bus_ || turn_) return true;
  signals_.Reset(kTurn);
  bus_->RequestTurn(signals_, kTurn);
  if (signals_.Wait(LinkSignals::Bit(kShutdown) | LinkSignals::Bit(kTurn), -1, milliseconds(-1)) == kShutdown)
    return false;
  signals_.Reset(kTurn);
  turn_ = true;
  return true;
}

void SerialPort::EndTurn() {
  if (!turn_) return;
  turn_ = false;
  bus_->EndTurn(signals_);
}

void SerialPort::Rewrite() {
  if (!bus_) {
    WriteFrame();
    return;
  }
  // The line goes to whoever waits; the frame is written again in this link's next turn.
  awaiting_ = false;
  rewrite_ = true;
  signals_.Set(kWrite);
}

void SerialPort::Transmit() {
  if (lost_) return;  // the console is closing this link
  fresh_ = true;
  signals_.SetMany(LinkSignals::Bit(kWrite) | LinkSignals::Bit(kGo));
}

void SerialPort::ReportLost() {
  if (lost_.exchange(true)) return;
  const Packet& rx = host_.ReceiveBuffer(Transport::kSerial);
  const Packet& tx = host_.SendBuffer(Transport::kSerial);
  host_.LinkLost(Transport::kSerial, rx.rx_count != 0 ? static_cast<int>(tx.expected) : 0);
}

milliseconds SerialPort::ChooseWait() const {
  // Between exchanges the buffers belong to the engine: look at them only while a reply is awaited.
  if (!awaiting_) return settings_.not_awaiting_wait;
  const Packet& tx = host_.SendBuffer(Transport::kSerial);
  const bool part = host_.ReceiveBuffer(Transport::kSerial).rx_count > 0 || heard_.rx_count > 0;
  if (tx.progress_flag) {
    if (tx.id_search) return settings_.probe_wait;
    return part ? settings_.progress_partial_wait : settings_.progress_reply_wait;
  }
  if (part) return settings_.partial_wait;
  switch (tx.expected) {
    case ExpectedReply::kRenameAck:
    case ExpectedReply::kFactoryResetAck: return settings_.ack_wait;
    case ExpectedReply::kNameMayBeEmpty: return settings_.name_wait;
    default: return settings_.reply_wait;
  }
}

void SerialPort::Run() {
  constexpr uint32_t kStop = LinkSignals::Bit(kShutdown);
  constexpr uint32_t kWork = kStop | LinkSignals::Bit(kWrite);
  constexpr uint32_t kGoMask = kStop | LinkSignals::Bit(kGo);
  // A shared line may be carrying another link's exchange: its first write flushes it in turn.
  if (!bus_) ::tcflush(fd_, TCIOFLUSH);
  for (;;) {
    if (lost_) {
      EndTurn();
      signals_.Wait(kStop, -1, milliseconds(-1));
      return;
    }
    bool readable = false;
    // Kept late replies are read before waiting for the port. On a shared line only the link whose turn
    // it is reads it.
    const bool kept = awaiting_ && late_at_ < late_.size();
    const int watched = bus_ && !turn_ ? -1 : fd_;
    const int ev = kept ? -1 : signals_.Wait(kWork, watched, ChooseWait(), &readable);
    readable = readable || kept;
    if (ev == kShutdown) return;
    if (ev == kWrite) {
      if (fresh_.exchange(false)) {
        awaiting_ = written_once_ = false;
        retries_ = idle_ = rejected_in_row_ = 0;
      }
      const bool rewrite = std::exchange(rewrite_, false);
      if (!TakeTurn()) return;
      // Read before writing: a write that fails ends the exchange and hands the buffer back.
      const ExpectedReply expected = host_.SendBuffer(Transport::kSerial).expected;
      WriteFrame();
      // The device is busy for a while after these.
      if (!lost_ && !rewrite &&
          (expected == ExpectedReply::kRenameAck || expected == ExpectedReply::kFactoryResetAck))
        signals_.Sleep(kStop, settings_.ack_write_pause);
    } else if (readable) {
      if (awaiting_) {
        ReadBytes();
        signals_.Sleep(kStop, settings_.read_pause);
      } else {
        // Nothing asked for: drop it (the next write purges the port anyway), unless it may be a search
        // reply that came after its probe gave up.
        uint8_t sink[256];
        ssize_t n = 0;
        while ((n = ::read(fd_, sink, sizeof sink)) > 0) {
          if (searching_ && late_.size() < kLateLimit) late_.insert(late_.end(), sink, sink + n);
        }
        signals_.Sleep(kStop, settings_.read_pause);
      }
    } else if (awaiting_) {
      OnTimeout();
    }
    // The exchange is over (answered, given up, or to be written again in a later turn).
    if (!awaiting_) EndTurn();
    if (signals_.Wait(kGoMask, -1, milliseconds(-1)) == kShutdown) return;
  }
}

void SerialPort::WriteFrame() {
  signals_.Reset(kWrite);
  const Packet& tx = host_.SendBuffer(Transport::kSerial);
  const size_t n = static_cast<size_t>(tx.frame_size());
  // A search keeps what came in: a late reply to the previous probe still names a device on the bus. Between
  // its probes nothing is flushed at all: on a busy PC the line may not have taken the last probe yet, and a
  // probe flushed away is a device never asked.
  const bool probing_on = searching_ && tx.id_search;
  searching_ = tx.id_search;
  if (!probing_on) ::tcflush(fd_, searching_ ? TCOFLUSH : TCIOFLUSH);
  if (!probing_on) heard_.Clear();
  if (!searching_) {
    late_.clear();
    late_at_ = 0;
  }
  const auto deadline = Clock::now() + settings_.write_timeout;
  size_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd_, tx.frame.data() + done, n - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
      continue;
    }
    if (w < 0 && errno != EAGAIN && errno != EINTR) break;
    const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, static_cast<int>(left));
  }
  if (done < n) {
    ReportLost();
    return;
  }
  awaiting_ = true;
}

bool SerialPort::NextByte(uint8_t& b) {
  if (late_at_ < late_.size()) {
    b = late_[late_at_++];
    return true;
  }
  late_.clear();
  late_at_ = 0;
  for (;;) {
    const ssize_t n = ::read(fd_, &b, 1);
    if (n < 0 && errno == EINTR) continue;
    return n == 1;
  }
}

bool SerialPort::ReadBytes() {
  const Packet& tx = host_.SendBuffer(Transport::kSerial);
  for (;;) {
    uint8_t b = 0;
    if (!NextByte(b)) break;
    idle_ = 0;
    RxResult r = RxResult::kIncomplete;
    if (!bus_) {
      r = host_.Receive(Transport::kSerial, &b, 1);
    } else if (FeedBytes(heard_, &b, 1)) {
      // On a shared line a frame is handed on only when it can be this request's reply: from the addressed
      // device, or during a search any device's ID answer. A late reply of another device to another link's
      // request must not end this exchange.
      const Packet& f = heard_;
      const bool id_answer = f.command() == cmd::kData && f.group() == kGroupSystem && f.channel() == item::kDeviceId;
      if (tx.id_search ? id_answer : f.frame[off::kDeviceId] == tx.frame[off::kDeviceId])
        r = host_.Receive(Transport::kSerial, f.frame.data(), static_cast<size_t>(f.rx_count));
      heard_.Clear();
    }
    if (r == RxResult::kIncomplete) continue;
    awaiting_ = false;
    if (r == RxResult::kRejected) {
      OnRejected();
    } else {
      rejected_in_row_ = 0;
      signals_.Reset(kGo);
      host_.ExchangeDone();
    }
    return true;
  }
  ++idle_;
  if (tx.id_search && idle_ >= settings_.probe_idle_limit) {
    ProbeUnanswered();
    return true;
  }
  if (idle_ > settings_.idle_limit) {
    host_.ClearBuffers(Transport::kSerial, true);
    ReportLost();
    return true;
  }
  return false;
}

void SerialPort::OnRejected() {
  host_.ClearBuffers(Transport::kSerial, false);
  if (++rejected_in_row_ < settings_.rejected_limit) {
    signals_.Set(kWrite);  // written again at once
    return;
  }
  rejected_in_row_ = 0;
  awaiting_ = true;
  OnTimeout();
}

void SerialPort::ProbeUnanswered() {
  const int id = host_.SendBuffer(Transport::kSerial).frame[off::kDeviceId];
  // The start of a reply that was too slow goes before whatever of it comes during the next probe.
  const Packet& rx = bus_ ? heard_ : host_.ReceiveBuffer(Transport::kSerial);
  if (rx.rx_count > 0) {
    late_.erase(late_.begin(), late_.begin() + static_cast<std::ptrdiff_t>(late_at_));
    late_at_ = 0;
    late_.insert(late_.begin(), rx.frame.begin(), rx.frame.begin() + std::min(rx.rx_count, kFrameCapacity));
  }
  heard_.Clear();
  host_.ClearBuffers(Transport::kSerial, true);
  awaiting_ = false;
  if (id == kProbeIdLast) {
    ReportLost();  // the end of the search
    return;
  }
  signals_.Reset(kGo);
  host_.ExchangeDone();
}

void SerialPort::OnTimeout() {
  const Packet& tx = host_.SendBuffer(Transport::kSerial);
  if (tx.id_search) {
    ProbeUnanswered();
    return;
  }
  ++retries_;
  if (retries_ >= settings_.attempts) {
    ReportLost();
    return;
  }
  if (retries_ == 1) {
    // Collect bytes that came late.
    signals_.Sleep(LinkSignals::Bit(kShutdown), settings_.late_read_pause);
    // A reply that completes here ends the exchange: the buffer may already hold the next request.
    if (ReadBytes()) return;
  } else {
    host_.ClearBuffers(Transport::kSerial, false);
    awaiting_ = true;
    Rewrite();
  }
  if (!lost_ && tx.ready && !written_once_) {
    Rewrite();
    written_once_ = true;
  }
}

}  // namespace zorvan
