// Filter recomputation cost: every filter of all sixteen channels, and one channel's summed curve.
#include <benchmark/benchmark.h>

#include "core/filters/ktveq.h"
#include "core/protocol/bytes.h"
#include "core/protocol/console_state.h"

namespace {

using namespace zorvan;

// Every band active and every crossover half on, so each filter is really evaluated.
void FillActive(ParameterImage& image) {
  for (int ch = 0; ch < kChannels; ++ch) {
    for (Region r : {Region::kInput, Region::kOutput}) {
      const bool in = r == Region::kInput;
      const int eq = in ? in_field::kEq : out_field::kEq;
      const int bands = in ? in_field::kEqBands : out_field::kEqBands;
      for (int b = 0; b < bands; ++b) {
        // Band b's word at byte 2 gets 340 + 15·b, for example 385 for band 3. The byte at 7
        // cycles through 0, 1 and 2.
        image.SetI16(r, ch, eq + 8 * b + 2, 340 + 15 * b);
        image.SetU8(r, ch, eq + 8 * b + 7, static_cast<uint8_t>(b % 3));
      }
      const int x = in ? in_field::kCrossover : out_field::kCrossover;
      // These values vary with the channel so the channels differ. For ch 9 they are 89, 0, 4,
      // 11991, 1 and 2.
      image.SetI16(r, ch, x, 80 + ch);
      image.SetU8(r, ch, x + 2, static_cast<uint8_t>(ch % 3));
      image.SetU8(r, ch, x + 3, static_cast<uint8_t>(6 - ch % 7));
      image.SetI16(r, ch, x + 4, 12000 - ch);
      image.SetU8(r, ch, x + 6, static_cast<uint8_t>((ch + 1) % 3));
      image.SetU8(r, ch, x + 7, static_cast<uint8_t>(ch % 7));
    }
  }
}

void BM_RecalculateAllChannels(benchmark::State& state) {
  ConsoleState s;
  FillActive(s.image);
  ChannelModels models;
  models.Attach(s);
  models.Layout(600, 360);
  // Every filter of every model is recalculated each iteration. One response is passed to
  // DoNotOptimize so the work is not elided.
  for (auto _ : state) {
    for (int ch = 0; ch < kChannels; ++ch) {
      for (Region r : {Region::kInput, Region::kOutput}) {
        CKTVEQ& m = models.Model(r, ch);
        for (int i = 0; i < m.Count(); ++i) m.At(i).Recalculate(true);
      }
    }
    benchmark::DoNotOptimize(models.Model(Region::kOutput, 7).At(0).Response().data());
  }
  // The item count is the fixed 21 per channel per iteration, not taken from each model's Count().
  state.SetItemsProcessed(state.iterations() * kChannels * (10 + 11));
}
BENCHMARK(BM_RecalculateAllChannels)->Unit(benchmark::kMicrosecond);

// Times SumCurve alone on output channel 0. Recalculate is not called inside the loop.
void BM_SumOneChannel(benchmark::State& state) {
  ConsoleState s;
  FillActive(s.image);
  ChannelModels models;
  models.Attach(s);
  models.Layout(600, 360);
  CKTVEQ& m = models.Model(Region::kOutput, 0);
  for (auto _ : state) {
    m.SumCurve(false, false);
    benchmark::DoNotOptimize(m.Composite().data());
  }
}
BENCHMARK(BM_SumOneChannel)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
