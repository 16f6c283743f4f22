// The model of one equaliser band or one crossover half, attached in place to its 8-byte block of the
// parameter image: its magnitude response on the frequency grid, its on/off/bypass state, its labels and
// its handle geometry in the curve view.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/filters/eq_axes.h"
#include "core/filters/frequency_grid.h"
#include "core/filters/view_types.h"
#include "core/protocol/edition.h"

namespace zorvan {

enum FilterType : int { kPeaking = 0, kLowShelf = 1, kHighShelf = 2, kHighPass = 3, kLowPass = 4 };
enum CrossoverFamily : int { kLinkwitzRiley = 0, kBessel = 1, kButterworth = 2 };

inline constexpr int kCrossoverSlopes = 7;  // 12 ... 48 dB/oct
inline constexpr int kHighPassOff = 20;
inline constexpr int kLowPassOff = 20000;
inline constexpr int kShelfSplit = 2000;  // low shelves stay at or below, high shelves at or above
inline constexpr int kOutlinePoints = kGridPoints + 2;

inline bool IsBandKind(int type) { return type >= kPeaking && type <= kHighShelf; }
inline bool IsCrossoverKind(int type) { return type == kHighPass || type == kLowPass; }

// The fader that mirrors a band's gain; a handle drag moves it.
class GainFaderSink {
 public:
  virtual ~GainFaderSink() = default;
  virtual void ShowGainRaw(int raw) = 0;
};

class CFilter {
 public:
  CFilter() = default;

  // ---- attachment ----
  // Without compute, the response and geometry wait for the Layout or Recalculate that the caller does next.
  void AttachBand(uint8_t* band, bool compute = true);
  // Set the kind (kHighPass or kLowPass) first.
  void AttachCrossover(uint8_t* crossover, bool compute = true);
  void SetBandNumber(int n) { band_number_ = n; }
  void SetGainFader(GainFaderSink* fader) { fader_ = fader; }

  // ---- parameters (write through to the record) ----
  void SetType(int kind);
  void SetGainRaw(int raw);
  void SetBandwidthRaw(int raw);
  void SetBandOff(bool turn_off);
  // Non-zero bypasses the band keeping one level of the previous bypass value; zero restores it.
  void SetBypass(int on);
  void CopyFrom(const CFilter& other);

  // ---- queries ----
  int GetType() const { return type_; }
  int GetFrequency();
  bool IsSilent() const { return bypass_ != 0 || off_ != 0; }
  bool IsOff() const { return off_ != 0; }
  int Bypass() const { return bypass_; }
  double Gain() const { return gain_; }
  double EffectiveGain() const;
  double BandwidthOctaves();
  int GainRaw() const;
  int BandwidthRaw() const;
  int BandNumber() const { return band_number_; }
  const uint8_t* BandRecord() const { return band_; }
  const uint8_t* CrossoverRecord() const { return xover_; }

  // ---- response ----
  void Recalculate(bool reread_gain);
  const std::array<double, kGridPoints>& Response() const { return response_; }

  // ---- texts ----
  std::string HandleLabel();
  std::string FrequencyText() const;
  std::string GainText() const;
  std::string BandwidthText() const;
  std::string FamilyText(UiLanguage lang);
  std::string ShelfSlopeText();
  std::string CrossoverSlopeText();
  std::string TypeText(UiLanguage lang) const;
  const std::string& Label() const { return label_; }

  // ---- view geometry (control pixels) ----
  void Layout(int width, int height);
  // The same with the graph's columns already worked out (MakeGridColumns of the same width).
  void Layout(int width, int height, const GridColumns& columns);
  void UpdateGeometry();
  const Rect& Handle() const { return handle_; }
  const Rect& LeftMarker() const { return left_marker_; }
  const Rect& RightMarker() const { return right_marker_; }
  const Rect& LabelRect() const { return label_rect_; }
  const std::array<Point, kOutlinePoints>& Outline() const { return points_; }
  int ViewWidth() const { return axes_.w; }
  int ViewHeight() const { return axes_.h; }

  // ---- drags; each returns whether the filter changed ----
  void BeginHandleDrag(Point p);
  bool DragHandle(Point p);
  // Uses whichever marker drag is in progress.
  bool DragBandwidth(int x);
  bool DragCrossover(Point p, int other_frequency);

  // Pointer state kept for the view.
  struct Interaction {
    bool over_handle = false;
    bool over_left = false;
    bool over_right = false;
    bool handle_drag = false;
    bool left_drag = false;
    bool right_drag = false;
  };
  Interaction flags;

 private:
  void ComputeResponse();
  void ComputePeaking();
  void ComputeShelf();
  void ComputePass();
  void ComputeBesselLowPass();
  void BandGeometry();
  void CrossoverGeometry();
  int RecordGain() const;
  // EffectiveGain limited to the band's range, for the maths.
  double ModelGain() const;
  int RecordFrequency() const;
  void SetRecordFrequency(int f);
  void RefreshCrossoverCache();

  std::array<double, kGridPoints> response_{};
  Point drag_offset_{};
  Rect handle_{}, left_marker_{}, right_marker_{};
  GainFaderSink* fader_ = nullptr;
  int type_ = kPeaking;
  int frequency_ = 20000;
  double gain_ = 0;
  int off_ = 1;
  int bypass_ = 0;
  int saved_bypass_ = 0;
  uint8_t* band_ = nullptr;
  uint8_t* xover_ = nullptr;
  double bandwidth_ = 0.3;
  int family_ = kButterworth;
  int slope_ = 0;
  int band_number_ = 0;
  EqAxes axes_{};
  int drag_max_ = 20000;
  int drag_min_ = 20;
  std::array<Point, kOutlinePoints> points_{};
  Rect label_rect_{};
  std::string label_;
};

}  // namespace zorvan
