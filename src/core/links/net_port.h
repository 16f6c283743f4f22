// The network link: an ICMP echo check of the device address, then one TCP connection to port 8899 and a
// thread that sends one frame, reads its reply, retries, reconnects and finally reports.
#pragma once

#include <netinet/in.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

#include "core/links/link.h"
#include "core/links/link_signals.h"

namespace zorvan {

inline constexpr uint16_t kDevicePort = 8899;

enum class EchoStatus { kReply, kNoReply, kError };
struct EchoResult {
  EchoStatus status = EchoStatus::kError;
  int ms = 0;     // round trip, with kReply
  int error = 0;  // errno, with kError
};

struct NetPortSettings {
  uint16_t port = kDevicePort;                          // a "HOST:PORT" address overrides it
  std::chrono::milliseconds receive_timeout{3000};
  std::chrono::milliseconds event_wait{5000};           // the thread's wait for its events
  std::chrono::milliseconds settle_pause{50};           // after each event reset on close
  std::chrono::milliseconds connect_timeout{21000};
  int attempts = 3;                                     // send or receive attempts per request
  // Rejected replies are resent without counting; a device that only ever answers wrongly would keep the
  // link spinning, so this many in a row count as one failed attempt.
  int rejected_limit = 16;
  std::chrono::microseconds spin{kEventSpin};             // look before sleeping between exchanges
  std::chrono::milliseconds echo_timeout{100};
  std::chrono::milliseconds echo_retry_pause{300};
  int echo_attempts = 4;
  // Stands in for the ICMP check when set (tests).
  std::function<EchoResult(const sockaddr_in&)> echo;
};

// Dotted IPv4 (or "localhost"), optionally ":PORT".
bool ParseNetAddress(const std::string& text, uint16_t default_port, sockaddr_in& out);

// RFC 1071 one's-complement sum.
uint16_t InternetChecksum(const uint8_t* bytes, size_t count);
inline constexpr int kEchoRequestSize = 44;
// Type 8, code 0, checksum, identifier, sequence, 32-bit tick, 32 bytes of 'E'.
std::array<uint8_t, kEchoRequestSize> BuildEchoRequest(uint16_t identifier, uint16_t sequence, uint32_t tick);
// Whether a received packet is the answer to our echo request. `with_ip_header` for raw sockets.
bool IsEchoReply(const uint8_t* packet, size_t count, uint16_t identifier, bool with_ip_header);
// The echo check; an error result (ICMP sockets refused, say) does not stop a connection.
EchoResult EchoCheck(const sockaddr_in& address, const NetPortSettings& settings);

class NetPort : public Link {
 public:
  explicit NetPort(LinkHost& host, NetPortSettings settings = {});
  ~NetPort() override;
  NetPort(const NetPort&) = delete;
  NetPort& operator=(const NetPort&) = delete;

  Transport kind() const override { return Transport::kNetwork; }
  bool Open(const std::string& address) override;
  void Close() override;
  void CloseAtExit() override;
  bool IsOpen() const override { return open_; }
  void Transmit() override;

  // The last echo check (for diagnostics and tests).
  EchoResult last_echo() const { return last_echo_; }
  int connections() const { return connections_.load(); }

 private:
  void CloseWith(std::chrono::milliseconds settle);
  enum Signal { kEnd = 0, kSend, kReceive, kGo, kSignalCount };
  static constexpr uint32_t kStopMask = LinkSignals::Bit(kEnd);

  bool Connect();
  void Disconnect();
  void Run();
  void DoSend();
  void DoReceive();
  void CountFailure();
  void ReportLost();

  LinkHost& host_;
  NetPortSettings settings_;
  LinkSignals signals_{kSignalCount};
  sockaddr_in address_{};
  int fd_ = -1;
  std::atomic<bool> open_{false};
  std::atomic<bool> lost_{false};
  std::atomic<int> connections_{0};
  int rejected_in_row_ = 0;
  EchoResult last_echo_;
  std::array<uint8_t, 250> receive_area_{};
  std::array<uint8_t, kFrameCapacity + 1> send_area_{};
  std::thread thread_;
};

}  // namespace zorvan
