/*
 * Keeps each channel's filter set on the parameter image. CKTVEQ attaches its band filters, then a
 * high-pass and a low-pass that share the channel's crossover block, lays them out on the graph's
 * columns, sums their cached responses into a composite curve and hit-tests their handles,
 * skipping any kind whose lock is set. ChannelModels builds one model per input and output channel
 * under the image lock and installs a hook on the console state, so replacing a channel's record
 * rebuilds its model. ChannelResponse computes a channel's summed curve from a scratch copy of its
 * record.
 */
#include "core/filters/ktveq.h"

#include <algorithm>

#include "core/protocol/console_state.h"
#include "core/protocol/records.h"

namespace zorvan {
namespace {

// Indexed directly by channel, so the channel must lie in 0 ... kChannels-1.
constexpr Rgb kInputColours[kChannels] = {{0, 255, 255},   {223, 18, 123}, {2, 123, 192}, {255, 255, 0},
                                          {255, 102, 102}, {153, 0, 153},  {153, 255, 0}, {255, 153, 204}};
constexpr Rgb kOutputColours[kChannels] = {{255, 0, 0},   {0, 192, 0},   {128, 128, 192}, {255, 64, 255},
                                           {0, 192, 192}, {192, 168, 0}, {125, 128, 0},   {0, 0, 255}};

// Function-lock flags of the equaliser and crossover per channel kind.
constexpr int kInputEqLock = 12, kInputCrossoverLock = 13, kOutputEqLock = 23, kOutputCrossoverLock = 24;

}  // namespace

Rgb ChannelCurveColour(Region region, int channel) {
  return region == Region::kInput ? kInputColours[channel] : kOutputColours[channel];
}

Rgb ChannelMarkerColour(Region region, int channel) {
  // Input channel 2 draws its markers in a colour one step off its curve colour; every other
  // channel's markers match its curve.
  if (region == Region::kInput && channel == 2) return {2, 124, 192};
  return ChannelCurveColour(region, channel);
}

bool EqLocked(const LockFlags& locks, Region region) {
  return locks.flags[region == Region::kInput ? kInputEqLock : kOutputEqLock] != 0;
}

bool CrossoverLocked(const LockFlags& locks, Region region) {
  return locks.flags[region == Region::kInput ? kInputCrossoverLock : kOutputCrossoverLock] != 0;
}

// ---- CKTVEQ ----

void CKTVEQ::Build(Region region, int channel, uint8_t* record) {
  region_ = region;
  channel_ = channel;
  record_ = record;
  colour_ = ChannelMarkerColour(region, channel);
  curve_colour_ = ChannelCurveColour(region, channel);
  Rebuild();
}

void CKTVEQ::Rebuild() {
  if (!record_) return;
  const bool in = region_ == Region::kInput;
  const int bands = in ? in_field::kEqBands : out_field::kEqBands;
  const int eq = in ? in_field::kEq : out_field::kEq;
  const int xover = in ? in_field::kCrossover : out_field::kCrossover;
  // Re-attached in place, so the view's pointers and the band faders survive a rebuild.
  if (filters_.size() != static_cast<size_t>(bands + 2)) filters_.assign(static_cast<size_t>(bands + 2), CFilter{});
  // A laid-out model computes every curve once, in the layout below.
  const bool laid_out = width_ > 0 || height_ > 0;
  for (int i = 0; i < bands; ++i) {
    CFilter& f = filters_[static_cast<size_t>(i)];
    // Bands sit kBlockSize apart from the equaliser offset, so band 3 (i = 2) attaches at record +
    // eq + 2 * kBlockSize; band numbers shown are 1-based.
    f.AttachBand(record_ + eq + kBlockSize * i, !laid_out);
    f.SetBandNumber(i + 1);
  }
  // The kind is set before attaching, as AttachCrossover needs; both halves attach to the same
  // crossover block.
  HighPassFilter().SetType(kHighPass);
  HighPassFilter().AttachCrossover(record_ + xover, !laid_out);
  LowPassFilter().SetType(kLowPass);
  LowPassFilter().AttachCrossover(record_ + xover, !laid_out);
  if (laid_out) Layout(width_, height_);
}

void CKTVEQ::Layout(int width, int height) { Layout(width, height, MakeGridColumns(EqAxes{width, height})); }

void CKTVEQ::Layout(int width, int height, const GridColumns& columns) {
  width_ = width;
  height_ = height;
  // Only x is set here; SumCurve fills y, so the composite is meaningful only after both have run.
  for (int i = 0; i < kGridPoints; ++i) composite_[i].x = columns[i] + kEqGraphLeft;
  for (CFilter& f : filters_) f.Layout(width, height, columns);
}

void CKTVEQ::SummedResponse(std::array<double, kGridPoints>& out, bool eq_locked, bool crossover_locked) const {
  // Starting from zero, a skipped kind adds 0 dB, and with both kinds locked the sum is flat.
  // Adding dB values multiplies the cascaded magnitudes.
  out.fill(0);
  for (const CFilter& f : filters_) {
    const bool band = IsBandKind(f.GetType());
    if ((band && eq_locked) || (!band && crossover_locked)) continue;
    const auto& r = f.Response();
    for (int i = 0; i < kGridPoints; ++i) out[i] += r[i];
  }
}

void CKTVEQ::SumCurve(bool eq_locked, bool crossover_locked) {
  std::array<double, kGridPoints> sum;
  SummedResponse(sum, eq_locked, crossover_locked);
  const EqAxes axes{width_, height_};
  for (int i = 0; i < kGridPoints; ++i) composite_[i].y = axes.Y(sum[i]) + kEqGraphTop;
}

int CKTVEQ::HitTest(Point p, bool eq_locked, bool crossover_locked) const {
  // Array order decides overlaps: a band's handle wins over a crossover handle at the same spot.
  for (int i = 0; i < Count(); ++i) {
    const CFilter& f = At(i);
    const bool band = IsBandKind(f.GetType());
    if ((band && eq_locked) || (!band && crossover_locked)) continue;
    if (f.Handle().Contains(p)) return i;
  }
  return -1;
}

void CKTVEQ::SetBypassAll(int on) {
  // Only the bands are bypassed; the crossover halves are left as they are.
  for (int i = 0; i < BandCount(); ++i) At(i).SetBypass(on);
}

bool CKTVEQ::AllSilent() {
  // Cached for LastAllSilent; with no bands the result is true.
  all_silent_ = true;
  for (int i = 0; i < BandCount(); ++i)
    if (!At(i).IsSilent()) all_silent_ = false;
  return all_silent_;
}

void CKTVEQ::CopyChannel(const CKTVEQ& other) {
  const int n = std::min(Count(), other.Count());
  const int bands = std::min(BandCount(), other.BandCount());
  for (int i = 0; i < bands; ++i) At(i).CopyFrom(other.At(i));
  // The crossover halves come from the last two filters of each side, so channels with different
  // band counts still copy high-pass to high-pass and low-pass to low-pass.
  if (n >= 2) {
    HighPassFilter().CopyFrom(other.At(other.Count() - 2));
    LowPassFilter().CopyFrom(other.At(other.Count() - 1));
  }
}

// ---- ChannelModels ----

ChannelModels::~ChannelModels() { Detach(); }

void ChannelModels::Attach(ConsoleState& state) {
  // Releases any earlier state's hook before taking the new one.
  Detach();
  state_ = &state;
  // Holding the image lock keeps a block replacement from running while the models are built.
  std::scoped_lock lock(state.image_lock);
  for (int ch = 0; ch < kChannels; ++ch) {
    inputs_[ch].Build(Region::kInput, ch, state.image.Record(Region::kInput, ch));
    outputs_[ch].Build(Region::kOutput, ch, state.image.Record(Region::kOutput, ch));
  }
  // The hook captures this, which is why the destructor detaches.
  state.rebuild_channel_model = [this](Region r, int ch) { Rebuild(r, ch); };
}

void ChannelModels::Detach() {
  if (!state_) return;
  // Taking the same lock the rebuild runs under means a rebuild in progress finishes before the
  // hook is cleared.
  std::scoped_lock lock(state_->image_lock);
  state_->rebuild_channel_model = nullptr;
  state_ = nullptr;
}

CKTVEQ& ChannelModels::Model(Region region, int channel) {
  return region == Region::kInput ? inputs_[channel] : outputs_[channel];
}

void ChannelModels::Layout(int width, int height) {
  const GridColumns columns = MakeGridColumns(EqAxes{width, height});
  for (auto& m : inputs_) m.Layout(width, height, columns);
  for (auto& m : outputs_) m.Layout(width, height, columns);
}

std::array<double, kGridPoints> ChannelResponse(const ParameterImage& image, Region region, int channel) {
  // The filters attach to a copy: attaching writes the (unchanged) fields back.
  std::array<uint8_t, kInputRecordSize> copy{};
  // Only RecordSize(region) bytes are copied; any rest of the buffer stays zero.
  std::copy_n(image.Record(region, channel), RecordSize(region), copy.begin());
  CKTVEQ model;
  model.Build(region, channel, copy.data());
  std::array<double, kGridPoints> out;
  // Default arguments lock nothing, so both bands and crossover are summed.
  model.SummedResponse(out);
  return out;
}

}  // namespace zorvan
