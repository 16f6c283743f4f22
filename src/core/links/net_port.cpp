/*
 * Implements the TCP link to the device together with the ICMP echo check run before each
 * connection. Open parses host[:port], pings, connects with a time-out and starts Run, which parks
 * until kGo and then runs DoSend or DoReceive as kSend or kReceive is raised. DoSend writes the
 * frame plus one zero byte; DoReceive hands pieces to the host until it accepts or rejects.
 * Failures go through CountFailure, which counts retries on the send packet, reconnects, and
 * finally reports the link lost once through ReportLost.
 */
#include "core/links/net_port.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zorvan {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
uint16_t GetBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

uint32_t TickCount() {
  return static_cast<uint32_t>(
      std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch()).count());
}

// Splits milliseconds into a timeval: 1500 ms gives 1 s and 500000 microseconds.
void SetTimeouts(int fd, milliseconds send, milliseconds receive) {
  auto tv = [](milliseconds ms) {
    timeval t{};
    t.tv_sec = static_cast<time_t>(ms.count() / 1000);
    t.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return t;
  };
  const timeval s = tv(send), r = tv(receive);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &s, sizeof s);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r);
}

bool IsTimeout(int e) { return e == EAGAIN || e == EWOULDBLOCK; }

}  // namespace

bool ParseNetAddress(const std::string& text, uint16_t default_port, sockaddr_in& out) {
  std::string host = text;
  uint16_t port = default_port;
  // The last colon splits host from port, so "host:8080" gives port 8080; text without a colon
  // keeps default_port.
  if (const auto colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    const std::string digits = text.substr(colon + 1);
    // At most five digits keeps stoul from throwing; the check below then rejects 0 and values
    // such as 99999.
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    const unsigned long value = std::stoul(digits);
    if (value == 0 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
  }
  // Only numeric IPv4 text is accepted; no name lookup happens beyond this one name.
  if (host == "localhost") host = "127.0.0.1";
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return false;
  out = a;
  return true;
}

uint16_t InternetChecksum(const uint8_t* bytes, size_t count) {
  uint32_t sum = 0;
  size_t i = 0;
  // Sums big-endian 16-bit words; an odd trailing byte counts as the high byte of a word padded
  // with zero.
  for (; i + 1 < count; i += 2) sum += GetBe16(bytes + i);
  if (i < count) sum += static_cast<uint32_t>(bytes[i]) << 8;
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// Type 8, code 0, with the tick split across bytes 8 to 11 and 32 filler bytes from byte 12.
std::array<uint8_t, kEchoRequestSize> BuildEchoRequest(uint16_t identifier, uint16_t sequence, uint32_t tick) {
  std::array<uint8_t, kEchoRequestSize> r{};
  r[0] = 8;  // echo request
  r[1] = 0;
  PutBe16(r.data() + 4, identifier);
  PutBe16(r.data() + 6, sequence);
  PutBe16(r.data() + 8, static_cast<uint16_t>(tick >> 16));
  PutBe16(r.data() + 10, static_cast<uint16_t>(tick));
  std::memset(r.data() + 12, 'E', 32);
  PutBe16(r.data() + 2, InternetChecksum(r.data(), r.size()));
  return r;
}

bool IsEchoReply(const uint8_t* packet, size_t count, uint16_t identifier, bool with_ip_header) {
  size_t at = 0;
  if (with_ip_header) {
    if (count < 1) return false;
    // The low nibble of the first IP byte is the header length in 32-bit words: 5 gives 20 bytes.
    at = static_cast<size_t>(packet[0] & 0x0F) * 4;
  }
  if (count < at + 8) return false;
  // Type 0 is an echo reply; the identifier at offset 4 must match the one the requests carried.
  return packet[at] == 0 && GetBe16(packet + at + 4) == identifier;
}

namespace {

bool IsLoopedBackRequest(const uint8_t* packet, size_t count) {
  if (count < 1) return false;
  const size_t ihl = static_cast<size_t>(packet[0] & 0x0F) * 4;
  return count >= ihl + 8 && packet[ihl] == 8;
}

}  // namespace

EchoResult EchoCheck(const sockaddr_in& address, const NetPortSettings& settings) {
  bool raw = true;
  int fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
  if (fd < 0) {
    // An unprivileged ping socket, where the system allows them.
    raw = false;
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
  }
  // The errno of the failed ping-socket call is returned.
  if (fd < 0) return {EchoStatus::kError, 0, errno};
  SetTimeouts(fd, settings.echo_timeout, settings.echo_timeout);
  uint16_t identifier = static_cast<uint16_t>(::getpid() & 0xFFFF);
  sockaddr_in to = address;
  to.sin_port = 0;
  EchoResult result{EchoStatus::kNoReply, 0, 0};
  for (int seq = 0; seq < settings.echo_attempts; ++seq) {
    const auto sent_at = Clock::now();
    const auto request = BuildEchoRequest(identifier, static_cast<uint16_t>(seq), TickCount());
    if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0) {
      // A send that times out spends this attempt and moves to the next sequence number.
      if (IsTimeout(errno)) continue;
      result = {EchoStatus::kError, 0, errno};
      break;
    }
    if (!raw && seq == 0) {
      // The system puts its own identifier into ping-socket requests.
      sockaddr_in local{};
      socklen_t len = sizeof local;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) identifier = ntohs(local.sin_port);
    }
    uint8_t buf[1024];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A raw socket also sees our own request when the address is this machine: it is no answer, and no
    // reason to wait for the next attempt either.
    for (int skipped = 0; raw && n > 0 && skipped < 4 && IsLoopedBackRequest(buf, static_cast<size_t>(n)); ++skipped)
      n = ::recv(fd, buf, sizeof buf, 0);
    // A receive time-out likewise moves to the next attempt, skipping the retry pause.
    if (n < 0) {
      if (IsTimeout(errno)) continue;
      result = {EchoStatus::kError, 0, errno};
      break;
    }
    // A reply with another identifier is no answer; the loop pauses and tries again.
    if (IsEchoReply(buf, static_cast<size_t>(n), identifier, raw)) {
      result = {EchoStatus::kReply,
                static_cast<int>(std::chrono::duration_cast<milliseconds>(Clock::now() - sent_at).count()), 0};
      break;
    }
    std::this_thread::sleep_for(settings.echo_retry_pause);
  }
  ::close(fd);
  return result;
}

// --- NetPort -------------------------------------------------------------------------------------------------

NetPort::NetPort(LinkHost& host, NetPortSettings settings) : host_(host), settings_(std::move(settings)) {
  signals_.set_spin(settings_.spin);
}

NetPort::~NetPort() { Close(); }

bool NetPort::Connect() {
  // A settings_.echo hook, when present, replaces the ICMP check.
  last_echo_ = settings_.echo ? settings_.echo(address_) : EchoCheck(address_, settings_);
  // errno tells the caller why the open failed.
  if (last_echo_.status == EchoStatus::kNoReply) {
    // Only kNoReply stops the open here; an echo kError still goes on to the TCP connect.
    errno = EHOSTUNREACH;
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // The non-blocking connect lets the wait below poll in 100 ms slices and stop as soon as kEnd is
  // set.
  bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) == 0;
  if (!connected && errno == EINPROGRESS) {
    const auto deadline = Clock::now() + settings_.connect_timeout;
    while (!connected && Clock::now() < deadline && !signals_.IsSet(kEnd)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 100) > 0) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err != 0) {
          errno = err;
          break;
        }
        connected = true;
      }
    }
    // Running out of time or stopping on kEnd leaves EINPROGRESS, reported as ETIMEDOUT.
    if (!connected && errno == EINPROGRESS) errno = ETIMEDOUT;
  }
  if (!connected) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // One small frame each way per exchange: never wait to coalesce.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // This bounds a blocking recv; DoReceive also waits for readability with the same time-out.
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(settings_.receive_timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((settings_.receive_timeout.count() % 1000) * 1000);
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  connections_.fetch_add(1);
  return true;
}

void NetPort::Disconnect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool NetPort::Open(const std::string& address) {
  Close();
  if (!signals_.ok() || !ParseNetAddress(address, settings_.port, address_)) {
    errno = EINVAL;
    return false;
  }
  signals_.ResetAll();
  lost_ = false;
  rejected_in_row_ = 0;
  if (!Connect()) return false;
  open_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void NetPort::Close() { CloseWith(settings_.settle_pause); }

void NetPort::CloseAtExit() { CloseWith(std::chrono::milliseconds(0)); }

void NetPort::CloseWith(std::chrono::milliseconds settle) {
  // was_open decides whether StopThread pauses after each reset; a joinable thread counts even if
  // open_ is false.
  const bool was_open = open_ || thread_.joinable();
  // The thread is joined before Disconnect closes the socket it reads from.
  signals_.StopThread(thread_, kEnd, kGo, settle, was_open);
  Disconnect();
  open_ = false;
}

void NetPort::Transmit() {
  if (lost_) return;  // the console is closing this link
  // kGo wakes Run from its park and kSend selects the work, both with one wake-up.
  signals_.SetMany(LinkSignals::Bit(kSend) | LinkSignals::Bit(kGo));
}

void NetPort::ReportLost() {
  // exchange lets only the first caller report, until Open clears lost_.
  if (lost_.exchange(true)) return;
  host_.LinkLost(Transport::kNetwork, 0);
}

void NetPort::Run() {
  constexpr uint32_t kGoMask = LinkSignals::Bit(kEnd) | LinkSignals::Bit(kGo);
  constexpr uint32_t kWorkMask = LinkSignals::Bit(kEnd) | LinkSignals::Bit(kSend) | LinkSignals::Bit(kReceive);
  for (;;) {
    // Parks between exchanges; kGo stays set through retries and is reset only once an exchange is
    // accepted.
    if (signals_.Wait(kGoMask, -1, milliseconds(-1)) == kEnd) return;
    const int ev = signals_.Wait(kWorkMask, -1, settings_.event_wait);
    if (ev == kEnd) return;
    if (ev == kSend)
      DoSend();
    else if (ev == kReceive)
      DoReceive();
  }
}

void NetPort::DoSend() {
  Packet& tx = host_.SendBuffer(Transport::kNetwork);
  const size_t n = static_cast<size_t>(tx.frame_size());
  std::memcpy(send_area_.data(), tx.frame.data(), n);
  send_area_[n] = 0;  // the byte the device expects behind the trailer
  size_t done = 0;
  while (done < n + 1) {
    const ssize_t w = ::send(fd_, send_area_.data() + done, n + 1 - done, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      CountFailure();
      return;
    }
    done += static_cast<size_t>(w);
  }
  signals_.Set(kReceive);
  signals_.Reset(kSend);
  // The device's network module restarts after these: the connection is gone.
  if (tx.expected == ExpectedReply::kRenameAck || tx.expected == ExpectedReply::kFactoryResetAck) ReportLost();
}

void NetPort::DoReceive() {
  bool failed = false;
  RxResult result = RxResult::kIncomplete;
  while (result == RxResult::kIncomplete) {
    bool readable = false;
    // Waits on the socket and the signals together, so kEnd set by Close ends a receive from a
    // silent device at once.
    if (signals_.Wait(kStopMask, fd_, settings_.receive_timeout, &readable) == kEnd) return;
    if (!readable) {
      failed = true;
      break;
    }
    const ssize_t n = ::recv(fd_, receive_area_.data(), receive_area_.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed = true;
      break;
    }
    result = host_.Receive(Transport::kNetwork, receive_area_.data(), static_cast<size_t>(n));
    // Until the handshake is answered, any piece that leaves it pending (a spoilt answer too) is a
    // failed attempt: the peer may not be the device at all.
    if (result != RxResult::kAccepted && host_.HandshakePending()) {
      failed = true;
      break;
    }
  }
  // kReceive is cleared on every outcome; the branches below decide whether kSend is raised again.
  signals_.Reset(kReceive);
  if (failed) {
    CountFailure();
  } else if (result == RxResult::kRejected) {
    host_.ClearBuffers(Transport::kNetwork, false);
    if (++rejected_in_row_ >= settings_.rejected_limit)
      CountFailure();
    else
      signals_.Set(kSend);
  } else {
    // Success ends the rejection run and parks Run on kGo until the next Transmit.
    rejected_in_row_ = 0;
    signals_.Reset(kGo);
    host_.ExchangeDone();
  }
}

void NetPort::CountFailure() {
  rejected_in_row_ = 0;
  if (lost_) {
    signals_.Reset(kSend);
    return;
  }
  Packet& tx = host_.SendBuffer(Transport::kNetwork);
  // Retries live on the send packet, so the count spans reconnects: with attempts 3, the third
  // failure reports the link lost.
  ++tx.retries;
  if (tx.retries >= settings_.attempts) {
    signals_.Reset(kSend);
    ReportLost();
    return;
  }
  // The partial reply is dropped and a fresh connection, with its own echo check, is made before
  // resending.
  host_.ClearBuffers(Transport::kNetwork, false);
  Disconnect();
  if (Connect()) {
    signals_.Set(kSend);
  } else {
    signals_.Reset(kSend);
    ReportLost();
  }
}

}  // namespace zorvan
