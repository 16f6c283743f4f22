// Link throughput: a scene write through the send engine over loopback TCP against a zero-turnaround
// simulated device, next to a bare socket ping-pong of the same frames; and a whole-program read over a line-rate pseudo-terminal against the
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

#include "core/links/loopback_link.h"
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

// The frames of one scene write (the current program written whole), as the engine sends them: recorded
// over an in-process link that acknowledges each at once.
std::vector<std::vector<uint8_t>> SceneWriteFrames() {
  ConsoleState state;
  WaitingNotifier notes;
  Command command(state, notes);
  std::vector<std::vector<uint8_t>> frames;
  command.SetLink(Transport::kNetwork, std::make_unique<LoopbackLink>(
                                           command, Transport::kNetwork, [&](const std::vector<uint8_t>& rq) {
                                             frames.push_back(rq);
                                             Packet ack = Packet::Request();
                                             ack.SetHead(cmd::kAck, Transport::kNetwork, 0, rq[off::kProgram],
                                                         rq[off::kGroup], rq[off::kChannel], rq[off::kBlock], 0);
                                             ack.Finalise(0);
                                             return std::vector<uint8_t>(ack.frame.begin(),
                                                                         ack.frame.begin() + ack.frame_size());
                                           }));
  if (!command.OpenLink(Transport::kNetwork, "")) return {};
  const uint64_t before = command.queue_acknowledged();
  size_t queued = 0;
  {
    std::scoped_lock lock(state.image_lock);
    command.WriteCurrentProgram();
    queued = command.QueueSize();
  }
  const auto bound = Clock::now() + 10s;
  while (command.queue_acknowledged() - before < queued && Clock::now() < bound) std::this_thread::sleep_for(1ms);
  command.CloseLink(Transport::kNetwork);
  // Meter polls may have slipped in before the write was queued: only the write's own frames count.
  std::erase_if(frames, [](const std::vector<uint8_t>& f) { return f[off::kCommand] == cmd::kRead; });
  return frames;
}

// Seconds per exchange of a scene write through the engine and the network link.
double EngineSceneWrite(const std::string& address, int* exchanges) {
  ConsoleState state;
  WaitingNotifier notes;
  Command command(state, notes);
  NetPortSettings s;
  s.settle_pause = 0ms;
  s.echo = [](const sockaddr_in&) { return EchoResult{EchoStatus::kReply, 0, 0}; };
  command.SetLink(Transport::kNetwork, std::make_unique<NetPort>(command, s));
  if (!command.OpenLink(Transport::kNetwork, address)) return 0;
  std::this_thread::sleep_for(50ms);  // the first meter polls out of the way
  const uint64_t before = command.queue_acknowledged();
  size_t queued = 0;
  Clock::time_point start;
  {
    std::scoped_lock lock(state.image_lock);
    command.WriteCurrentProgram();
    queued = command.QueueSize();
    start = Clock::now();
  }
  const auto bound = Clock::now() + 30s;
  // Looked at rarely: a spinning watcher would take a core from the threads it measures.
  while (command.queue_acknowledged() - before < queued && Clock::now() < bound) std::this_thread::sleep_for(200us);
  const double took = Seconds(Clock::now() - start);
  const bool done = command.queue_acknowledged() - before >= queued;
  command.CloseLink(Transport::kNetwork);
  if (notes.lost() || !done) std::fprintf(stderr, "the engine's scene write did not finish\n");
  *exchanges = static_cast<int>(queued);
  return took / static_cast<double>(queued);
}

// Seconds per exchange of the same frames out and their replies back, on a bare socket.
double RawSceneWrite(uint16_t port, const std::vector<std::vector<uint8_t>>& frames) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const auto start = Clock::now();
  for (const auto& frame : frames) {
    std::vector<uint8_t> out = frame;
    out.push_back(0);  // the byte the device expects behind the trailer, as the network link sends it
    if (::send(fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size())) break;
    Packet rx;
    uint8_t buf[300];
    bool done = false;
    while (!done) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) {
        ::close(fd);
        return 0;
      }
      done = FeedBytes(rx, buf, static_cast<size_t>(n));
    }
  }
  const double took = Seconds(Clock::now() - start);
  ::close(fd);
  return took / static_cast<double>(frames.size());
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
  const auto frames = SceneWriteFrames();
  if (frames.empty()) {
    std::fprintf(stderr, "no scene write frames recorded\n");
    return 1;
  }
  // Alternated, so that both see the same machine; the middle figures are reported.
  std::vector<double> engine_us, raw_us, ratios;
  int exchanges = 0;
  for (int round = 0; round < 7; ++round) {
    const double raw = RawSceneWrite(server.tcp_port(), frames) * 1e6;
    const double engine = EngineSceneWrite(address, &exchanges) * 1e6;
    std::printf("network scene write: engine %.1f us/exchange (%d exchanges), raw ping-pong %.1f us/exchange "
                "(%zu frames), ratio %.2f\n",
                engine, exchanges, raw, frames.size(), raw > 0 ? engine / raw : 0.0);
    engine_us.push_back(engine);
    raw_us.push_back(raw);
    ratios.push_back(raw > 0 ? engine / raw : 0.0);
  }
  for (auto* v : {&engine_us, &raw_us, &ratios}) std::sort(v->begin(), v->end());
  std::printf("network scene write: median engine %.1f us/exchange, raw %.1f us/exchange, ratio %.2f\n",
              engine_us[engine_us.size() / 2], raw_us[raw_us.size() / 2], ratios[ratios.size() / 2]);
  SerialProgramRead();
  return 0;
}
