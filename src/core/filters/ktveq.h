// One channel's set of filters: its equaliser bands, then the crossover's high-pass and low-pass, with
// the channel's colours and its summed curve.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/filters/filter.h"
#include "core/filters/view_types.h"
#include "core/protocol/parameter_image.h"

namespace zorvan {

struct ConsoleState;
struct LockFlags;

class CKTVEQ {
 public:
  CKTVEQ() = default;
  CKTVEQ(const CKTVEQ&) = delete;
  CKTVEQ& operator=(const CKTVEQ&) = delete;

  // n band filters on the channel record's bands, then the high-pass and the low-pass on its crossover.
  void Build(Region region, int channel, uint8_t* record);
  // Re-reads every filter from the record it is attached to (after the record was replaced).
  void Rebuild();

  void Layout(int width, int height);
  void Layout(int width, int height, const GridColumns& columns);
  // Sums the cached responses (bands left out while the equaliser is locked, the crossover while it is
  // locked) into the composite, in control pixels.
  void SumCurve(bool eq_locked, bool crossover_locked);
  // The summed response in dB at every grid point.
  void SummedResponse(std::array<double, kGridPoints>& out, bool eq_locked = false,
                      bool crossover_locked = false) const;

  int Count() const { return static_cast<int>(filters_.size()); }
  int BandCount() const { return Count() - 2; }
  CFilter& At(int i) { return filters_[static_cast<size_t>(i)]; }
  const CFilter& At(int i) const { return filters_[static_cast<size_t>(i)]; }
  CFilter& HighPassFilter() { return At(Count() - 2); }
  CFilter& LowPassFilter() { return At(Count() - 1); }

  // The first filter, in array order, whose handle holds p; kinds whose lock is set are skipped. -1 if none.
  int HitTest(Point p, bool eq_locked, bool crossover_locked) const;

  void SetBypassAll(int on);
  bool AllSilent();
  bool LastAllSilent() const { return all_silent_; }
  void CopyChannel(const CKTVEQ& other);

  Region GetRegion() const { return region_; }
  int Channel() const { return channel_; }
  Rgb Colour() const { return colour_; }
  Rgb CurveColour() const { return curve_colour_; }
  const std::array<PointF, kGridPoints>& Composite() const { return composite_; }
  int GraphWidth() const { return width_; }
  int GraphHeight() const { return height_; }

 private:
  std::vector<CFilter> filters_;
  std::array<PointF, kGridPoints> composite_{};
  int width_ = 0;
  int height_ = 0;
  Region region_ = Region::kInput;
  int channel_ = 0;
  uint8_t* record_ = nullptr;
  Rgb colour_{};
  Rgb curve_colour_{};
  bool all_silent_ = false;
};

// The curve colour of a channel, and the colour its bandwidth markers are drawn in.
Rgb ChannelCurveColour(Region region, int channel);
Rgb ChannelMarkerColour(Region region, int channel);

// Whether the equaliser or the crossover of a channel kind is function-locked.
bool EqLocked(const LockFlags& locks, Region region);
bool CrossoverLocked(const LockFlags& locks, Region region);

// The sixteen channel models of a console, kept in step with its image: attached, they rebuild a
// channel's model wherever the console replaces the channel's blocks. The rebuild runs on the thread that
// replaces the blocks, under the image lock. Destroy (or detach) the models before the state.
class ChannelModels {
 public:
  ChannelModels() = default;
  ~ChannelModels();
  ChannelModels(const ChannelModels&) = delete;
  ChannelModels& operator=(const ChannelModels&) = delete;

  // Builds every model on the state's image and sets the state's rebuild hook.
  void Attach(ConsoleState& state);
  // Clears the state's rebuild hook.
  void Detach();

  CKTVEQ& Model(Region region, int channel);
  void Rebuild(Region region, int channel) { Model(region, channel).Rebuild(); }
  void Layout(int width, int height);

 private:
  std::array<CKTVEQ, kChannels> inputs_;
  std::array<CKTVEQ, kChannels> outputs_;
  ConsoleState* state_ = nullptr;
};

// A channel's summed equaliser-and-crossover response on the grid, from the image alone.
std::array<double, kGridPoints> ChannelResponse(const ParameterImage& image, Region region, int channel);

}  // namespace zorvan
