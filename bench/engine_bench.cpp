// Cost of an idle diff scan, and the send engine's exchanges per second against an in-process device that
// answers at once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "core/links/loopback_link.h"
#include "core/protocol/command.h"
#include "core/protocol/diff_scan.h"

namespace zorvan {
namespace {

// Drops every note, so the engine can run with no UI to receive them.
class NullNotifier : public Notifier {
 public:
  void Post(Note, int, int) override {}
};

// Stands in for the device. A read gets a data reply of 16 identical filler bytes, and anything
// else gets an empty ack. The header copies the request's link, device id, program, group, channel
// and block, so the reply matches what was asked.
std::vector<uint8_t> Answer(const std::vector<uint8_t>& req) {
  Packet p;
  const bool meters = req[off::kCommand] == cmd::kRead;
  p.SetHead(meters ? cmd::kData : cmd::kAck, static_cast<Transport>(req[off::kLink]), req[off::kDeviceId],
            req[off::kProgram], req[off::kGroup], req[off::kChannel], req[off::kBlock], meters ? 16 : 0);
  if (meters) std::memset(p.data(), 0x20, 16);
  p.Finalise(0);
  return std::vector<uint8_t>(p.frame.begin(), p.frame.begin() + p.frame_size());
}

// The image and shadow start equal, so the scan finds nothing. This measures a complete pass that
// comes up empty.
void BM_IdleDiffScan(benchmark::State& st) {
  ParameterImage image;
  SetFactoryDefaults(image);
  ShadowImage shadow = image;
  for (auto _ : st) {
    ScanResult r = ScanForChange(image, shadow);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_IdleDiffScan);

// The only difference sits in output record 7 at eq offset 64 (band 8 × 8 bytes), with 999 against
// 10000, so the scan must travel far into the output region to find it.
void BM_ScanFindsLastOutputBlock(benchmark::State& st) {
  ParameterImage image;
  SetFactoryDefaults(image);
  ShadowImage shadow = image;
  for (auto _ : st) {
    image.SetI16(Region::kOutput, 7, out_field::kEq + 8 * 8, 999);
    shadow.SetI16(Region::kOutput, 7, out_field::kEq + 8 * 8, 10000);
    ScanResult r = ScanForChange(image, shadow);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ScanFindsLastOutputBlock);

// Meter polls back to back: one request, one reply, one engine turn each.
void BM_EngineExchanges(benchmark::State& st) {
  ConsoleState state;
  NullNotifier notifier;
  Command command(state, notifier);
  command.SetLink(Transport::kNetwork, std::make_unique<LoopbackLink>(command, Transport::kNetwork, Answer));
  command.OpenLink(Transport::kNetwork, "");
  // Each iteration lets the engine's own thread poll for a 200 ms window and counts the frames it
  // sent. For example, 2000 frames give 10000 exchanges per second. Manual time reports the window
  // rather than the sleep's overshoot, and Iterations(5) takes five windows.
  for (auto _ : st) {
    const uint64_t before = command.frames_sent();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    st.SetIterationTime(0.2);
    st.counters["exchanges_per_s"] = static_cast<double>(command.frames_sent() - before) / 0.2;
  }
  command.CloseLink(Transport::kNetwork);
}
BENCHMARK(BM_EngineExchanges)->UseManualTime()->Iterations(5);

}  // namespace
}  // namespace zorvan

BENCHMARK_MAIN();
