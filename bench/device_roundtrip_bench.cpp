// Request/reply round trips against the simulated device with no turnaround: the device's own cost per
// exchange on each transport, and the model alone.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "device/device_server.h"

namespace zorvan {
namespace {

Packet MeterPoll(Transport link) {
  Packet p = Packet::Request();
  p.SetHead(cmd::kRead, link, 0, 0, kGroupSystem, item::kMeters, 0, 8);
  p.Finalise(1);
  return p;
}

DeviceServerOptions NoTurnaround() {
  DeviceServerOptions o;
  o.turnaround_ms = 0;
  return o;
}

// Times the model answering a meter poll with no transport in between. This is the floor under the
// TCP and USB figures. DoNotOptimize keeps each answer from being discarded.
void BM_ModelMeterPoll(benchmark::State& state) {
  DeviceModel dev(1, "S-DV1.10");
  const Packet rq = MeterPoll(Transport::kNetwork);
  for (auto _ : state) benchmark::DoNotOptimize(dev.Answer(rq));
}
BENCHMARK(BM_ModelMeterPoll);

// Same read as the meter poll, but with 1 and 3 in the group and channel slots, so the model
// answers from channel data rather than meters.
void BM_ModelChannelRead(benchmark::State& state) {
  DeviceModel dev(1, "S-DV1.10");
  Packet rq = Packet::Request();
  rq.SetHead(cmd::kRead, Transport::kNetwork, 0, 0, 1, 3, 0, 8);
  rq.Finalise(1);
  for (auto _ : state) benchmark::DoNotOptimize(dev.Answer(rq));
}
BENCHMARK(BM_ModelChannelRead);

// StartTcp is called with no arguments. On failure, SkipWithError reports it and the return leaves
// before the timed loop.
void BM_TcpMeterRoundTrip(benchmark::State& state) {
  DeviceServer server(NoTurnaround());
  if (!server.StartTcp()) {
    state.SkipWithError("no tcp");
    return;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(server.tcp_port());
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  // TCP_NODELAY keeps the small request from being held back by Nagle's algorithm while the
  // previous reply's acknowledgement is pending.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const Packet rq = MeterPoll(Transport::kNetwork);
  uint8_t buf[64];
  // Each iteration sends one request and reads until FeedBytes reports a complete reply. A recv of
  // zero or less ends the inner loop, so that iteration ends without a reply.
  for (auto _ : state) {
    ::send(fd, rq.frame.data(), static_cast<size_t>(rq.frame_size()), 0);
    Packet rx;
    bool done = false;
    while (!done) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      done = FeedBytes(rx, buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
}
BENCHMARK(BM_TcpMeterRoundTrip);

// The simulated USB side is opened in this process. Each read must return a 65-byte report, whose
// bytes after the first (64 of them) go to FeedBytes. A short read or a complete frame ends the
// wait.
void BM_UsbMeterRoundTrip(benchmark::State& state) {
  DeviceServer server(NoTurnaround());
  auto dev = server.Usb().Open(kSimUsbPath);
  uint8_t buf[65];
  for (auto _ : state) {
    // The request and its report are rebuilt inside the timed loop here, unlike the TCP case, so
    // their cost is part of each round.
    Packet rq = MeterPoll(Transport::kUsb);
    const auto report = NextUsbReport(rq);
    dev->Write(report.data(), report.size());
    Packet rx;
    while (dev->Read(buf, sizeof buf, 1000) == 65 && !FeedBytes(rx, buf + 1, 64)) {
    }
  }
}
BENCHMARK(BM_UsbMeterRoundTrip);

}  // namespace
}  // namespace zorvan

BENCHMARK_MAIN();
