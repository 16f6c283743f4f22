/*
 * A CFilter keeps cached values (type, gain, bandwidth, frequency, family, slope) alongside
 * pointers into an EQ band or crossover record. Setters write both the cache and the record, and
 * several queries reread the record first. Recalculate builds the filter's second-order sections,
 * evaluates their summed level in dB over the frequency grid into response_, and then lays out the
 * outline, handle, label and bandwidth markers in view pixels. Layout sets axes_ and must run
 * before the geometry means anything. The drag methods turn pointer positions back into record
 * codes and recalculate.
 */
#include "core/filters/filter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/filters/filter_tables.h"
#include "core/protocol/bytes.h"
#include "core/protocol/data_conver.h"
#include "core/protocol/parameter_image.h"

namespace zorvan {
namespace {

using namespace filter_tables;

// The grid rounded up to whole pairs of points: the per-point loops then run two points at a time with
// no odd one left over. The extra point repeats the last and is never shown.
constexpr int kPaddedPoints = (kGridPoints + 1) / 2 * 2;

// cos and sin of every grid point; constant for the process, computed on first use.
struct GridTrig {
  std::array<double, kPaddedPoints> c{};
  std::array<double, kPaddedPoints> s{};
  // The padding entry repeats the last grid frequency through std::min.
  GridTrig() {
    for (int i = 0; i < kPaddedPoints; ++i) {
      const double w = GridFrequency(std::min(i, kGridLast)) * kGridRadPerHz;
      c[i] = std::cos(w);
      s[i] = std::sin(w);
    }
  }
};

// A function-local static: built once on first call, with initialisation that C++11 makes
// thread-safe.
const GridTrig& Trig() {
  static const GridTrig trig;
  return trig;
}

// One section, divided through by a0.
struct Section {
  // The default is the identity section, which Evaluate skips; slots a builder leaves untouched
  // stay identities.
  double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

Section MakeSection(double b0, double b1, double b2, double a0, double a1, double a2) {
  return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// Only an exact zero is replaced.
double GuardA0(double a0) { return a0 == 0 ? kTinyA0 : a0; }

// Records come from files and devices: the maths uses each value limited to its range while the record
// keeps its own bytes (the panels report what they cannot show).
constexpr int kEqGainMaxCode = 600;  // +20 dB
// Frequencies are held between the high-pass off code and the low-pass off code.
int ModelFrequency(int f) { return std::clamp(f, kHighPassOff, kLowPassOff); }
// The code maps in 0.1 dB steps from -40 dB, so 400 gives 0 dB and 600 gives +20 dB.
double ModelGainDb(int code) { return std::clamp(code, 0, kEqGainMaxCode) * 0.1 - 40; }
double ModelOctaves(double octaves) { return std::clamp(octaves, BandwidthOctaves(0), BandwidthOctaves(kBandwidthMaxCode)); }

// 10 / ln 10: a power ratio's natural logarithm to dB. The natural logarithm is several times faster than
// log10, and recomputing every curve of a program spends most of its time here.
constexpr double kDbPerNeper = 4.3429448190325182765;

// A level ratio as dB, kept finite: deeper than any slope reaches in three decades, below clipping.
double RatioDb(double ratio) {
  // The negated comparisons also send NaN to -3000. As an example of the scaling, a power ratio of
  // 100 gives 20 dB.
  if (!(ratio >= 1e-300)) return -3000;
  if (!(ratio <= 1e300)) return 3000;
  return kDbPerNeper * std::log(ratio);
}

// The comparison is exact, so only untouched default sections match.
bool IsIdentity(const Section& q) { return q.b0 == 1 && q.b1 == 0 && q.b2 == 0 && q.a1 == 0 && q.a2 == 0; }

// Sum of the section levels in dB at every grid point. The device's own evaluation: numerator and
// denominator are both taken times e^{-jw}, which leaves the magnitude unchanged.
// Each section sweeps the whole grid before the next, and the logarithm comes last, so the loops stay
// free of calls and branches and the compiler runs them two points at a time.
void Evaluate(const Section* sections, int n, std::array<double, kGridPoints>& out) {
  const GridTrig& t = Trig();
  std::array<double, kPaddedPoints> ratio;
  bool first = true;
  for (int k = 0; k < n; ++k) {
    const Section q = sections[k];
    // Unused sections of a crossover are identities: their ratio is exactly 1 and they are left out.
    if (IsIdentity(q)) continue;
    // Kept term by term: folding b0 + b2 first rounds differently, and a flat stretch then wanders
    // across the zero line by a pixel.
    const auto at = [q, &t](int i) {
      // The numerator b0·e^{jw} + b1 + b2·e^{-jw} split into real and imaginary parts; the
      // denominator likewise with a0 = 1. The result is |H|², a power ratio.
      const double c = t.c[i];
      const double s = t.s[i];
      const double nr = q.b0 * c + q.b1 + q.b2 * c;
      const double ni = q.b0 * s - q.b2 * s;
      const double dr = c + q.a1 + q.a2 * c;
      const double di = s - q.a2 * s;
      return (nr * nr + ni * ni) / (dr * dr + di * di);
    };
    // Power ratios multiply across sections, so one logarithm at the end gives the sum of the
    // sections' dB.
    if (first) {
      for (int i = 0; i < kPaddedPoints; ++i) ratio[i] = at(i);
    } else {
      for (int i = 0; i < kPaddedPoints; ++i) ratio[i] *= at(i);
    }
    first = false;
  }
  // With no non-identity section the curve is flat at 0 dB.
  if (first) {
    out.fill(0);
    return;
  }
  // The padded point is dropped here.
  for (int i = 0; i < kGridPoints; ++i) out[i] = RatioDb(ratio[i]);
}

std::string Printf(const char* fmt, int v) { return FormatInt(fmt, v); }

}  // namespace

// ---- record access ----

int CFilter::RecordGain() const { return band_ ? GetI16(band_ + eq_field::kGain) : kEqGainZero; }

int CFilter::RecordFrequency() const {
  // Band kinds read the band's frequency. High pass reads the crossover's Lo frequency, low pass
  // its Hi frequency. With no record, the cache is returned.
  if (IsBandKind(type_)) return band_ ? GetI16(band_ + eq_field::kFreq) : frequency_;
  if (!xover_) return frequency_;
  return GetI16(xover_ + (type_ == kHighPass ? xover_field::kLoFreq : xover_field::kHiFreq));
}

void CFilter::SetRecordFrequency(int f) {
  // The cache is updated even with no record attached.
  frequency_ = f;
  if (IsBandKind(type_)) {
    if (band_) PutI16(band_ + eq_field::kFreq, f);
  } else if (xover_) {
    PutI16(xover_ + (type_ == kHighPass ? xover_field::kLoFreq : xover_field::kHiFreq), f);
  }
}

void CFilter::RefreshCrossoverCache() {
  // Band kinds and unattached filters keep their cache; a high pass uses the Lo fields and a low
  // pass the Hi fields.
  if (!xover_ || !IsCrossoverKind(type_)) return;
  const bool hp = type_ == kHighPass;
  frequency_ = GetI16(xover_ + (hp ? xover_field::kLoFreq : xover_field::kHiFreq));
  family_ = xover_[hp ? xover_field::kLoFamily : xover_field::kHiFamily];
  slope_ = xover_[hp ? xover_field::kLoSlope : xover_field::kHiSlope];
}

// ---- attachment ----

void CFilter::AttachBand(uint8_t* band, bool compute) {
  // band_ is set first, so SetBandwidthRaw and SetGainRaw write the values just read back to the
  // record. SetGainRaw also sets off_ when the code is kEqGainZero.
  band_ = band;
  frequency_ = GetI16(band + eq_field::kFreq);
  SetBandwidthRaw(GetI16(band + eq_field::kBandwidth));
  SetGainRaw(GetI16(band + eq_field::kGain));
  slope_ = band[eq_field::kShelfSlope];
  type_ = band[eq_field::kType];
  if (compute) Recalculate(true);
}

void CFilter::AttachCrossover(uint8_t* crossover, bool compute) {
  xover_ = crossover;
  RefreshCrossoverCache();
  // With compute false the caller recalculates later, for example through Layout.
  if (compute) Recalculate(true);
}

// ---- parameters ----

void CFilter::SetType(int kind) {
  type_ = kind;
  if (!band_) return;
  const int f = GetI16(band_ + eq_field::kFreq);
  // A low shelf above kShelfSplit or a high shelf below it is moved onto kShelfSplit in both the
  // cache and the record.
  if ((kind == kLowShelf && f > kShelfSplit) || (kind == kHighShelf && f < kShelfSplit)) {
    frequency_ = kShelfSplit;
    PutI16(band_ + eq_field::kFreq, kShelfSplit);
  }
  band_[eq_field::kType] = static_cast<uint8_t>(kind);
}

void CFilter::SetGainRaw(int raw) {
  // The zero-gain code marks the band off. Any other code clears off and bypass; 450, for example,
  // gives 5 dB. The record is written either way.
  if (raw == kEqGainZero) {
    off_ = 1;
    gain_ = 0;
  } else {
    off_ = 0;
    bypass_ = 0;
    gain_ = raw * 0.1 - 40;
  }
  if (band_) PutI16(band_ + eq_field::kGain, raw);
}

void CFilter::SetBandwidthRaw(int raw) {
  // For example, code 95 gives 1.0 octave.
  bandwidth_ = raw * 0.01 + 0.05;
  if (band_) PutI16(band_ + eq_field::kBandwidth, raw);
}

void CFilter::SetBandOff(bool turn_off) {
  const int want = turn_off ? 1 : 0;
  // A bypassed band is un-bypassed first. With a cached gain of 0, or with the off state already
  // as wanted, nothing else changes.
  if (bypass_) {
    bypass_ = 0;
    if (gain_ == 0) return;
  } else {
    if (off_ == want) return;
    if (gain_ == 0) return;
  }
  off_ = want;
  // Turning off writes only the zero-gain code; gain_ keeps the value, so turning on rebuilds the
  // record gain from it through GainRaw.
  if (turn_off) {
    if (band_) PutI16(band_ + eq_field::kGain, kEqGainZero);
  } else {
    bypass_ = 0;
    if (band_) PutI16(band_ + eq_field::kGain, GainRaw());
  }
  Recalculate(false);
}

void CFilter::SetBypass(int on) {
  if (on) {
    // The earlier bypass state is saved so that turning bypass off restores it. GainRaw then
    // writes the zero-gain code again if that state, or off_, is still set.
    saved_bypass_ = bypass_;
    bypass_ = on;
    if (band_) PutI16(band_ + eq_field::kGain, kEqGainZero);
  } else {
    bypass_ = saved_bypass_;
    if (band_) PutI16(band_ + eq_field::kGain, GainRaw());
  }
  Recalculate(false);
}

void CFilter::CopyFrom(const CFilter& other) {
  type_ = other.type_;
  gain_ = other.gain_;
  off_ = other.off_;
  bypass_ = other.bypass_;
  saved_bypass_ = other.saved_bypass_;
  bandwidth_ = other.bandwidth_;
  family_ = other.family_;
  slope_ = other.slope_;
  // The whole record block is copied only when both filters have a record of the kind matching the
  // copied type. Pointers, band number and axes stay this filter's own.
  if (IsCrossoverKind(type_)) {
    if (xover_ && other.xover_) std::copy_n(other.xover_, kBlockSize, xover_);
  } else if (band_ && other.band_) {
    std::copy_n(other.band_, kBlockSize, band_);
  }
  // The frequency is reread from this filter's record after the copy.
  frequency_ = RecordFrequency();
  Recalculate(false);
}

// ---- queries ----

int CFilter::GetFrequency() {
  frequency_ = RecordFrequency();
  return frequency_;
}

double CFilter::EffectiveGain() const {
  // Off or bypassed bands give 0. Otherwise the record's code is used unclamped, so code 700 gives
  // 30 dB here but 20 dB from ModelGain.
  if (off_ || bypass_) return 0;
  return RecordGain() * 0.1 - 40;
}

double CFilter::ModelGain() const {
  if (off_ || bypass_) return 0;
  return ModelGainDb(RecordGain());
}

double CFilter::BandwidthOctaves() {
  if (band_) bandwidth_ = GetI16(band_ + eq_field::kBandwidth) * 0.01 + 0.05;
  return bandwidth_;
}

int CFilter::GainRaw() const {
  // The gain rounds to the nearest code: 5.0 dB gives 450.5, truncated to 450.
  if (off_ || bypass_) return kEqGainZero;
  return static_cast<int>((gain_ + 40) / 0.1 + 0.5);
}

// The 0.05 absorbs floating error before truncation: 1.0 octave gives 95, not 94.
int CFilter::BandwidthRaw() const { return static_cast<int>((bandwidth_ - 0.05) / 0.01 + 0.05); }

// ---- response ----

void CFilter::Recalculate(bool reread_gain) {
  // Rereading through SetGainRaw also resets off_ and bypass_ from the record's gain code.
  if (IsBandKind(type_) && reread_gain && band_) SetGainRaw(RecordGain());
  ComputeResponse();
  UpdateGeometry();
}

void CFilter::ComputeResponse() {
  switch (type_) {
    case kPeaking:
    case kLowShelf:
    case kHighShelf:
      // Band kinds are flat when bypassed, off or unattached; a break falls through to the fill
      // below.
      if (bypass_ || off_ || !band_) break;
      if (type_ == kPeaking) {
        ComputePeaking();
      } else {
        ComputeShelf();
      }
      return;
    case kHighPass:
    case kLowPass:
      if (!xover_) break;
      RefreshCrossoverCache();
      // The off codes at either end of the clamped range mean the crossover filters nothing.
      if (type_ == kHighPass && ModelFrequency(frequency_) == kHighPassOff) break;
      if (type_ == kLowPass && ModelFrequency(frequency_) == kLowPassOff) break;
      // No coefficients exist for other codes: such a record is flat.
      if (family_ < kLinkwitzRiley || family_ > kButterworth || slope_ < 0 || slope_ >= kCrossoverSlopes) break;
      // The Bessel low pass has its own analogue-section table; every other valid family and slope
      // goes through the Q tables.
      if (type_ == kLowPass && family_ == kBessel) {
        ComputeBesselLowPass();
      } else {
        ComputePass();
      }
      return;
    default:
      break;
  }
  response_.fill(0);
}

void CFilter::ComputePeaking() {
  // The centre is snapped to the nearest grid frequency, so the peak falls on a drawn point.
  // Numerator and denominator differ only by alpha·a against alpha/a, which gives a level of
  // exactly the model gain at f0.
  const double f0 = GridFrequency(NearestGridIndex(ModelFrequency(RecordFrequency())));
  const double a = std::pow(10.0, ModelGain() / 40);
  const double w0 = f0 * kDesignRadPerHz;
  const double sw = std::sin(w0);
  const double cw = std::cos(w0);
  const double alpha = sw * std::sinh(kLn2 * ModelOctaves(BandwidthOctaves()) * w0 / sw);
  const Section s = MakeSection(1 + alpha * a, -2 * cw, 1 - alpha * a, 1 + alpha / a, -2 * cw, 1 - alpha / a);
  Evaluate(&s, 1, response_);
}

void CFilter::ComputeShelf() {
  // The shape is taken from the record's own bytes, not the cache.
  const int kind = band_[eq_field::kType];
  const int slope = band_[eq_field::kShelfSlope];
  const double g = ModelGain();
  // The shape comes from the record's own type and slope bytes; anything outside the table, or no
  // gain, leaves the band flat.
  if ((kind != kLowShelf && kind != kHighShelf) || slope < 0 || slope > 1 || g == 0) {
    response_.fill(0);
    return;
  }
  const ShelfShape shape = kind == kLowShelf ? kLowShelfShapes[slope] : kHighShelfShapes[slope];
  const double a = std::pow(10.0, g / 40);
  const double w0 = ModelFrequency(RecordFrequency()) * kDesignRadPerHz * shape.k;
  const double cw = std::cos(w0);
  const double sw = std::sin(w0);
  // With shape.s equal to 1 the bracket reduces to 2.
  const double alpha = sw / 2 * std::sqrt((a + 1 / a) * (1 / shape.s - 1) + 2);
  const double beta = 2 * std::sqrt(a) * alpha;
  Section s;
  if (kind == kLowShelf) {
    s = MakeSection(a * ((a + 1) - (a - 1) * cw + beta), 2 * a * ((a - 1) - (a + 1) * cw),
                    a * ((a + 1) - (a - 1) * cw - beta), (a + 1) + (a - 1) * cw + beta,
                    -2 * ((a - 1) + (a + 1) * cw), (a + 1) + (a - 1) * cw - beta);
  } else {
    s = MakeSection(a * ((a + 1) + (a - 1) * cw + beta), -2 * a * ((a - 1) + (a + 1) * cw),
                    a * ((a + 1) + (a - 1) * cw - beta), (a + 1) - (a - 1) * cw + beta,
                    2 * ((a - 1) - (a + 1) * cw), (a + 1) - (a - 1) * cw - beta);
  }
  Evaluate(&s, 1, response_);
}

void CFilter::ComputePass() {
  const bool hp = type_ == kHighPass;
  const SectionQ& table = family_ == kLinkwitzRiley ? kLinkwitzRileyQ
                          : family_ == kButterworth ? kButterworthQ
                                                    : kBesselHighPassQ;
  double f = ModelFrequency(frequency_);
  // The Bessel frequency is scaled by a per-slope divisor before design.
  if (family_ == kBessel) f /= kBesselHighPassDivisor[slope_];
  const double w0 = f * kDesignRadPerHz;
  const double cw = std::cos(w0);
  const double sw = std::sin(w0);
  const double t = std::tan(w0 / 2);
  const auto& q = table[slope_];
  std::array<Section, 4> sections{};
  for (int j = 0; j < 4; ++j) {
    // A zero table entry leaves that slot an identity section, which Evaluate skips.
    if (q[j] == 0) continue;
    const double alpha = sw * q[j];
    const double a0 = GuardA0(1 + alpha);
    if (hp) {
      sections[j] = MakeSection((1 + cw) / 2, -(1 + cw), (1 + cw) / 2, a0, -2 * cw, 1 - alpha);
    } else {
      sections[j] = MakeSection((1 - cw) / 2, 1 - cw, (1 - cw) / 2, a0, -2 * cw, 1 - alpha);
    }
  }
  // Odd slope codes replace slot 0 with a first-order section (b2 and a2 zero) built from q[0] and
  // tan(w0 / 2).
  if (slope_ % 2 == 1) {
    const double q1 = q[0];
    if (hp) {
      sections[0] = MakeSection(1, -1, 0, GuardA0(q1 * t + 1), q1 * t - 1, 0);
    } else {
      sections[0] = MakeSection(t, t, 0, GuardA0(t + q1), t - q1, 0);
    }
  }
  Evaluate(sections.data(), 4, response_);
}

void CFilter::ComputeBesselLowPass() {
  const double f = ModelFrequency(frequency_) / kBesselLowPassDivisor[slope_];
  const double w0 = f * kDesignRadPerHz;
  const double t = std::tan(w0 / 2);
  const double t2 = t * t;
  std::array<Section, 4> sections{};
  for (int j = 0; j < 4; ++j) {
    const AnalogueSection& p = kBesselLowPass[slope_][j];
    // Sections whose c1 is zero are unused and stay identities.
    if (p.c1 == 0) continue;
    sections[j] = MakeSection(t2, 2 * t2, t2, p.c1 * t + t2 + p.c0, 2 * t2 - 2 * p.c0, t2 - p.c1 * t + p.c0);
  }
  Evaluate(sections.data(), 4, response_);
}

// ---- texts ----

std::string CFilter::HandleLabel() {
  // The text is cached in label_ and returned. Band labels start with an "EQ<n>" line, while
  // crossover labels show only the frequency.
  const std::string gain_text = IsSilent() ? std::string("0.0") : FormatNumber("%.1f", EffectiveGain());
  const std::string n = "EQ" + std::to_string(band_number_) + "\n";
  switch (type_) {
    case kPeaking:
      label_ = n + Printf("PEQ  %d", RecordFrequency()) + "Hz " + FormatNumber("%.2f", BandwidthOctaves()) +
               "Oct " + gain_text + "dB";
      break;
    case kLowShelf:
    case kHighShelf:
      label_ = n + Printf(type_ == kLowShelf ? "Lo %d" : "Hi %d", RecordFrequency()) + "Hz " +
               ShelfSlopeText() + " " + gain_text + "dB";
      break;
    case kHighPass:
    case kLowPass:
      label_ = Printf("%d", RecordFrequency()) + "Hz ";
      break;
    default:
      label_.clear();
      break;
  }
  return label_;
}

// Uses the cached frequency without rereading the record.
std::string CFilter::FrequencyText() const { return Printf("%dHz", frequency_); }

std::string CFilter::GainText() const {
  return IsSilent() ? std::string("0.0dB") : FormatNumber("%0.1fdB", gain_);
}

std::string CFilter::BandwidthText() const { return FormatNumber("%0.2foct", bandwidth_); }

std::string CFilter::FamilyText(UiLanguage lang) {
  // Refreshing rereads the crossover record; for band kinds it does nothing and the cache is used.
  RefreshCrossoverCache();
  return FamilyReportText(family_, lang);
}

std::string CFilter::ShelfSlopeText() {
  if (band_) slope_ = band_[eq_field::kShelfSlope];
  return zorvan::ShelfSlopeText(slope_);
}

std::string CFilter::CrossoverSlopeText() {
  RefreshCrossoverCache();
  return zorvan::CrossoverSlopeText(slope_);
}

std::string CFilter::TypeText(UiLanguage lang) const { return EqTypeReportText(type_, lang); }

// ---- view geometry ----

void CFilter::Layout(int width, int height) { Layout(width, height, MakeGridColumns(EqAxes{width, height})); }

// The outline's first and last points sit on the 0 dB line at the graph's left and right edges,
// closing the shape. The grid points take their x from the columns, and Recalculate fills in their
// y. With h 240, Y(0) is 80, so zero_y is 90.
void CFilter::Layout(int width, int height, const GridColumns& columns) {
  axes_ = EqAxes{width, height};
  const int zero_y = static_cast<int>(axes_.Y(0)) + kEqGraphTop;
  points_[0] = {kEqGraphLeft, zero_y};
  points_[kOutlinePoints - 1] = {width + kEqGraphLeft, zero_y};
  for (int i = 0; i < kGridPoints; ++i)
    points_[i + 1].x = static_cast<int>(columns[i]) + kEqGraphLeft;
  Recalculate(true);
}

void CFilter::UpdateGeometry() {
  // The response is not clamped, so the curve may leave the graph. With h 240, -6 dB gives 2 × 46
  // + 10 = 102.
  const double scale = axes_.YScale();
  for (int i = 0; i < kGridPoints; ++i)
    points_[i + 1].y = static_cast<int>(scale * (40 - response_[i])) + kEqGraphTop;
  if (IsBandKind(type_)) {
    BandGeometry();
  } else if (IsCrossoverKind(type_)) {
    CrossoverGeometry();
  }
}

void CFilter::BandGeometry() {
  const int w = axes_.w;
  const int h = axes_.h;
  const int f = ModelFrequency(RecordFrequency());
  const double g = ModelGain();
  // The 16 × 16 handle is centred on (frequency, gain). It may reach 8 pixels past the left, right
  // and bottom edges, but not above the top.
  int hx = static_cast<int>(axes_.X(f)) - 8;
  int hy = static_cast<int>(axes_.Y(g)) - 8;
  if (hx < -8) hx = -8;
  if (hy < 0) hy = 0;
  if (hx + 16 > w + 8) hx = w + 8 - 16;
  if (hy + 16 > h + 8) hy = h + 8 - 16;
  handle_ = {hx + kEqGraphLeft, hy + kEqGraphTop, hx + 16 + kEqGraphLeft, hy + 16 + kEqGraphTop};

  // The 200-pixel label box is centred on the handle and shifted back inside the graph when it
  // would leave it. It sits below the handle when the record gain is at or above the zero-gain
  // code, otherwise around it.
  Rect l{handle_.left - 100, 0, handle_.right + 100, 0};
  if (l.right > w + kEqGraphLeft) {
    l.right = w + kEqGraphLeft;
    l.left = l.right - 200;
  } else if (l.left < kEqGraphLeft) {
    l.left = kEqGraphLeft;
    l.right = 235;
  }
  if (RecordGain() >= kEqGainZero) {
    l.top = handle_.top + 35;
    l.bottom = handle_.bottom + 85;
  } else {
    l.top = handle_.top - 50;
    l.bottom = handle_.top + 50;
  }
  label_rect_ = l;

  const int my = handle_.Centre().y + (g >= 0 ? 10 : -10);
  // The markers sit at f·2^oct and f / 2^oct on the handle's height, moved 10 pixels toward the
  // gain's side.
  const double span = std::pow(2.0, ModelOctaves(BandwidthOctaves()));
  const int rx = static_cast<int>(axes_.X(f * span)) + 45;
  const int lx = static_cast<int>(axes_.X(f / span)) + 25;
  right_marker_ = {rx - 4, my - 4, rx + 4, my + 4};
  left_marker_ = {lx - 4, my - 4, lx + 4, my + 4};
}

void CFilter::CrossoverGeometry() {
  const int w = axes_.w;
  const bool hp = type_ == kHighPass;
  int hx = static_cast<int>(axes_.X(ModelFrequency(RecordFrequency()))) - 8;
  // The handle's height is fixed: -40 dB for a high pass, -45 dB for a low pass.
  const int top = static_cast<int>(axes_.Y(hp ? -40 : -45));
  if (hx < -7) hx = -8;
  Rect r{hx, top, hx + 26, top + 16};
  // Near the right edge the handle is pinned inside the graph and narrowed to 20 pixels.
  if (hx + 26 > w) {
    r.right = w;
    r.left = w - 20;
  }
  handle_ = {r.left + kEqGraphLeft, r.top + kEqGraphTop, r.right + kEqGraphLeft, r.bottom + kEqGraphTop};

  const int a = hp ? 25 : 20;
  Rect l{0, handle_.top + a, 0, handle_.bottom + a};
  // The label sits 50 pixels past the handle, or right-aligned and 66 wide when that would leave
  // the graph.
  if (w + kEqGraphLeft < handle_.right + 50) {
    l.right = w + kEqGraphLeft;
    l.left = w + kEqGraphLeft - 66;
  } else {
    l.left = handle_.left;
    l.right = handle_.right + 50;
  }
  label_rect_ = l;
}

// ---- drags ----

void CFilter::BeginHandleDrag(Point p) {
  const Point c = handle_.Centre();
  // The drag methods subtract this offset, so the handle keeps the point where it was grabbed.
  drag_offset_ = {p.x - c.x, p.y - c.y};
}

bool CFilter::DragHandle(Point p) {
  if (!IsBandKind(type_) || !band_) return false;
  int x = p.x - drag_offset_.x - kEqGraphLeft;
  int y = p.y - drag_offset_.y - kEqGraphTop;
  x = std::clamp(x, 0, axes_.w);
  y = std::clamp(y, 0, axes_.h);
  // The top row is read as y 8.
  if (y == 0) y = 8;
  int f = axes_.FrequencyAt(x);
  // GainAt returns whole dB, so dragged gains step by 1 dB. With h 240, y 70 gives 40 - 35 = 5 dB,
  // written as code 450.
  const int g = std::clamp(axes_.GainAt(y), -40, 20);
  gain_ = g;
  if (g != 0) {
    off_ = 0;
    bypass_ = 0;
  } else {
    off_ = 1;
  }
  if (type_ == kLowShelf && f > kShelfSplit) f = kShelfSplit;
  if (type_ == kHighShelf && f < kShelfSplit) f = kShelfSplit;
  SetRecordFrequency(f);
  const int raw = GainRaw();
  PutI16(band_ + eq_field::kGain, raw);
  // The fader, when one is set, is shown the same code written to the record.
  if (fader_) fader_->ShowGainRaw(raw);
  Recalculate(true);
  return true;
}

bool CFilter::DragBandwidth(int x) {
  if (type_ != kPeaking || !band_) return false;
  const double fx = axes_.FrequencyAt(x - kEqGraphLeft);
  const double f = RecordFrequency();
  // left_drag flips the ratio, so dragging either marker outward widens the band. With a centre of
  // 1000 Hz and the pointer at 2000 Hz on the right, the result is 1 octave.
  double b = flags.left_drag ? std::log2(f / fx) : std::log2(fx / f);
  if (b > 3.0) b = 3.0;
  // The negated test also catches NaN.
  if (!(b >= 0.05)) b = 0.05;
  bandwidth_ = b;
  PutI16(band_ + eq_field::kBandwidth, BandwidthRaw());
  Recalculate(true);
  return true;
}

bool CFilter::DragCrossover(Point p, int other_frequency) {
  if (!IsCrossoverKind(type_) || !xover_) return false;
  drag_max_ = kLowPassOff;
  drag_min_ = kHighPassOff;
  // other_frequency is the partner crossover's frequency: a high pass may not rise above it, and a
  // low pass may not fall below it.
  other_frequency = ModelFrequency(other_frequency);
  int x = p.x - drag_offset_.x - kEqGraphLeft;
  // A high pass dragged to or past the left edge is set to its off code, which leaves it flat.
  if (x <= 0) {
    x = 0;
    if (type_ == kHighPass) {
      SetRecordFrequency(kHighPassOff);
      response_.fill(0);
      Recalculate(true);
      return true;
    }
  }
  if (x > axes_.w) x = axes_.w;
  const int fx = axes_.FrequencyAt(x);
  if (type_ == kHighPass) {
    SetRecordFrequency(fx > other_frequency ? other_frequency : std::min(fx, drag_max_));
  } else {
    SetRecordFrequency(fx < other_frequency ? other_frequency : std::max(fx, drag_min_));
  }
  Recalculate(true);
  return true;
}

}  // namespace zorvan
