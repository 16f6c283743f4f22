// Link throughput: the send engine over loopback TCP against the simulated device, next to a bare socket
// ping-pong of the same frames; and a whole-program read over a line-rate pseudo-terminal against the
// wire time of its bytes at 57600 baud.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "core/links/net_port.h"
#include "core/links/serial_port.h"
#include "core/protocol/command.h"
#include "device/device_server.h"

using namespace zorvan;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

class WaitingNotifier : public Notifier {
 public:
  void Post(Note note, int, int) override {
    std::scoped_lock lock(mu_);
    if (note == Note::kProgramRead) program_read_ = true;
    if (note == Note::kLinkLost) lost_ = true;
    cv_.notify_all();
  }
  bool WaitProgramRead(std::chrono::seconds bound) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, bound, [&] { return program_read_ || lost_; }) && program_read_;
  }
  bool lost() {
    std::scoped_lock lock(mu_);
    return lost_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool program_read_ = false;
  bool lost_ = false;
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Meter polls back to back through the engine and the network link.
double EngineRate(const std::string& address, std::chrono::milliseconds span) {
  ConsoleState state;
  WaitingNotifier notes;
  Command command(state, notes);
  NetPortSettings s;
  s.settle_pause = 0ms;
  command.SetLink(Transport::kNetwork, std::make_unique<NetPort>(command, s));
  if (!command.OpenLink(Transport::kNetwork, address)) return 0;
  std::this_thread::sleep_for(200ms);  // warm up
  const uint64_t first = command.frames_sent();
  const auto start = Clock::now();
  std::this_thread::sleep_for(span);
  const uint64_t last = command.frames_sent();
  const double rate = static_cast<double>(last - first) / Seconds(Clock::now() - start);
  command.CloseLink(Transport::kNetwork);
  if (notes.lost()) std::fprintf(stderr, "link lost during the engine run\n");
  return rate;
}

// The same 25 bytes out and the same reply back, on a bare socket.
double RawRate(uint16_t port, std::chrono::milliseconds span) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  Packet poll = Packet::Request();
  poll.SetHead(cmd::kRead, Transport::kNetwork, 0, 0, kGroupSystem, item::kMeters, 0, 8);
  poll.Finalise(1);
  uint8_t out[25] = {};
  std::copy(poll.frame.begin(), poll.frame.begin() + 24, out);
  uint64_t count = 0;
  Clock::time_point start;
  const auto warm_end = Clock::now() + 200ms;
  bool measuring = false;
  for (;;) {
    const auto now = Clock::now();
    if (!measuring && now >= warm_end) {
      measuring = true;
      start = now;
      count = 0;
    }
    if (measuring && now - start >= span) break;
    if (::send(fd, out, sizeof out, 0) != static_cast<ssize_t>(sizeof out)) break;
    Packet rx;
    uint8_t buf[250];
    bool done = false;
    while (!done) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(fd);
        return 0;
      }
      done = FeedBytes(rx, buf, static_cast<size_t>(n));
    }
    ++count;
  }
  const double rate = static_cast<double>(count) / Seconds(Clock::now() - start);
  ::close(fd);
  return rate;
}

// The current program read over the pseudo-terminal, replies paced at the line rate.
void SerialProgramRead() {
  DeviceServerOptions o;
  o.ids = {1};
  o.turnaround_ms = 0;
  o.line_rate = true;
  DeviceServer server(o);
  std::string error;
  if (!server.Init(&error) || !server.StartPty(&error)) {
    std::printf("serial: no pseudo-terminal (%s)\n", error.c_str());
    return;
  }
  ConsoleState state;
  WaitingNotifier notes;
  Command command(state, notes);
  command.SetLink(Transport::kSerial, std::make_unique<SerialPort>(command));
  Clock::time_point start;
  {
    std::scoped_lock lock(state.image_lock);
    state.device_id = 1;
    if (!command.OpenLink(Transport::kSerial, server.pty_path())) {
      std::printf("serial: cannot open %s\n", server.pty_path().c_str());
      return;
    }
    start = Clock::now();
    command.ReadCurrentProgram();
  }
  const bool ok = notes.WaitProgramRead(60s);
  const double took = Seconds(Clock::now() - start);
  command.CloseLink(Transport::kSerial);
  // Two lock-record reads (16 + 12 bytes each way), 16 channel reads of 24 bytes answered by 8 input records
  // (136 bytes) and 8 output records (128 bytes).
  const int request_bytes = 2 * 28 + 16 * 24;
  const int reply_bytes = 2 * 28 + 8 * 136 + 8 * 128;
  const double wire_replies = reply_bytes * kSerialByteSeconds;
  const double wire_both = (request_bytes + reply_bytes) * kSerialByteSeconds;
  std::printf("serial program read: %s in %.1f ms; wire time %.1f ms (replies) / %.1f ms (both ways); "
              "ratio to both-ways wire time %.2f\n",
              ok ? "done" : "FAILED", took * 1000, wire_replies * 1000, wire_both * 1000, took / wire_both);
}

}  // namespace

int main() {
  DeviceServerOptions o;
  o.turnaround_ms = 0;
  DeviceServer server(o);
  std::string error;
  if (!server.Init(&error) || !server.StartTcp("127.0.0.1", 0, false, &error)) {
    std::fprintf(stderr, "simulator: %s\n", error.c_str());
    return 1;
  }
  const std::string address = "127.0.0.1:" + std::to_string(server.tcp_port());
  // Alternated, so that both see the same machine; the middle ratio is reported.
  constexpr auto kSpan = 1000ms;
  std::vector<double> ratios;
  for (int round = 0; round < 5; ++round) {
    const double raw = RawRate(server.tcp_port(), kSpan);
    const double engine = EngineRate(address, kSpan);
    std::printf("network: engine %.0f exchanges/s, raw ping-pong %.0f/s, ratio %.2f\n", engine, raw,
                raw > 0 ? engine / raw : 0.0);
    ratios.push_back(raw > 0 ? engine / raw : 0.0);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("network: median ratio %.2f\n", ratios[ratios.size() / 2]);
  SerialProgramRead();
  return 0;
}
