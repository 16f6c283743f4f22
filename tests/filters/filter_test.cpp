/*
 * Checks CFilter magnitude responses, state changes and labels for EQ bands and crossover halves
 * attached to 8-byte records. Fixed points from known curves come first. Then every crossover and
 * band setting is compared with its analogue prototype, evaluated through the bilinear transform
 * at grid frequencies. The last tests cover gain and bypass switching, shelf frequency caps,
 * copying and label text. CFilter reads and writes the attached bytes directly, so tests inspect
 * those bytes to see setter effects.
 */
#include "core/filters/filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "core/filters/filter_tables.h"
#include "core/protocol/bytes.h"

namespace zorvan {
namespace {

constexpr double kDbTolerance = 0.01;
// Grid indices of 500 Hz, 1 kHz and 2 kHz on the frequency grid.
constexpr int k500 = 112, k1000 = 136, k2000 = 160;

// EQ band record layout: frequency, gain code and bandwidth code as 16-bit values, then slope and
// type bytes.
struct Band {
  uint8_t bytes[8] = {};
  Band(int freq, int gain, int bandwidth, int slope = 0, int type = kPeaking) {
    PutI16(bytes, freq);
    PutI16(bytes + 2, gain);
    PutI16(bytes + 4, bandwidth);
    bytes[6] = static_cast<uint8_t>(slope);
    bytes[7] = static_cast<uint8_t>(type);
  }
  int Gain() const { return GetI16(bytes + 2); }
  int Freq() const { return GetI16(bytes); }
};

// Crossover record layout: high-pass frequency, family and slope, then low-pass frequency, family
// and slope.
struct Crossover {
  uint8_t bytes[8] = {};
  Crossover(int lo, int lo_family, int lo_slope, int hi, int hi_family, int hi_slope) {
    PutI16(bytes, lo);
    bytes[2] = static_cast<uint8_t>(lo_family);
    bytes[3] = static_cast<uint8_t>(lo_slope);
    PutI16(bytes + 4, hi);
    bytes[6] = static_cast<uint8_t>(hi_family);
    bytes[7] = static_cast<uint8_t>(hi_slope);
  }
};

// The filter keeps using b.bytes, so the Band must outlive it.
CFilter AttachedBand(Band& b) {
  CFilter f;
  f.AttachBand(b.bytes);
  return f;
}

CFilter AttachedHalf(Crossover& x, int kind) {
  CFilter f;
  f.SetType(kind);
  f.AttachCrossover(x.bytes);
  return f;
}

bool AllZero(const CFilter& f) {
  const auto& r = f.Response();
  return std::all_of(r.begin(), r.end(), [](double v) { return v == 0; });
}

TEST(FilterResponse, DocumentedPoints) {
  struct Case {
    const char* what;
    Band band;
    int point;
    double db;
    double tolerance;
  };
  const Case cases[] = {
      {"peak +6 centre", {1000, 460, 25}, k1000, 6.00, kDbTolerance},
      {"peak +6 at 500", {1000, 460, 25}, k500, 0.46, kDbTolerance},
      {"peak +6 at 2000", {1000, 460, 25}, k2000, 0.46, kDbTolerance},
      {"peak -12 centre", {1000, 280, 95}, k1000, -12.00, kDbTolerance},
      {"peak -12 lower edge", {1000, 280, 95}, k500, -6.0, kDbTolerance},
      {"peak -12 upper edge", {1000, 280, 95}, k2000, -6.0, kDbTolerance},
      {"low shelf at 20 Hz", {1000, 460, 25, 0, kLowShelf}, 1, 6.0, kDbTolerance},
      {"low shelf at corner", {1000, 460, 25, 0, kLowShelf}, k1000, 4.76, kDbTolerance},
      {"low shelf at 20 kHz", {1000, 460, 25, 0, kLowShelf}, kGridLast, 0.0, 0.05},
  };
  for (auto c : cases) {
    CFilter f = AttachedBand(c.band);
    EXPECT_NEAR(f.Response()[c.point], c.db, c.tolerance) << c.what;
  }
  Band peak{1000, 460, 25};
  CFilter f = AttachedBand(peak);
  EXPECT_EQ(std::max_element(f.Response().begin(), f.Response().end()) - f.Response().begin(), k1000);
}

TEST(FilterResponse, PeakingCentreSnapsToGrid) {
  Band at1000{1000, 460, 25}, at1010{1010, 460, 25}, at1015{1015, 460, 25};
  const CFilter a = AttachedBand(at1000), b = AttachedBand(at1010), c = AttachedBand(at1015);
  // A peaking centre snaps to the nearest grid point, so 1010 Hz matches 1 kHz exactly and 1015 Hz
  // peaks one point higher.
  EXPECT_EQ(a.Response(), b.Response());
  EXPECT_NEAR(c.Response()[k1000 + 1], 6.0, 1e-9);
  EXPECT_EQ(std::max_element(c.Response().begin(), c.Response().end()) - c.Response().begin(), k1000 + 1);
}

TEST(FilterResponse, CrossoverAtCorner) {
  struct Case {
    int family, slope;
    double db, tolerance;
  };
  const Case cases[] = {{kLinkwitzRiley, 2, -5.95, kDbTolerance},
                        {kButterworth, 2, -3.0, kDbTolerance},
                        {kLinkwitzRiley, 0, -6.02, kDbTolerance}};
  for (const auto& c : cases) {
    Crossover x{1000, c.family, c.slope, 1000, c.family, c.slope};
    EXPECT_NEAR(AttachedHalf(x, kHighPass).Response()[k1000], c.db, c.tolerance) << c.family << "/" << c.slope;
    EXPECT_NEAR(AttachedHalf(x, kLowPass).Response()[k1000], c.db, c.tolerance) << c.family << "/" << c.slope;
  }
  // Bessel low-pass sections are scaled so each slope is −3 dB at the set corner.
  for (int slope = 0; slope < kCrossoverSlopes; ++slope) {
    Crossover x{20, 0, 0, 1000, kBessel, slope};
    EXPECT_NEAR(AttachedHalf(x, kLowPass).Response()[k1000], -3.0, 0.05) << "Bessel slope " << slope;
  }
}

TEST(FilterResponse, FlatCases) {
  for (int family = 0; family < 3; ++family) {
    for (int slope = 0; slope < kCrossoverSlopes; ++slope) {
      // A high-pass at 20 Hz and a low-pass at 20 kHz count as switched off and give a flat
      // response.
      Crossover off{20, family, slope, 20000, family, slope};
      EXPECT_TRUE(AllZero(AttachedHalf(off, kHighPass)));
      EXPECT_TRUE(AllZero(AttachedHalf(off, kLowPass)));
    }
  }
  // No coefficients exist for these codes: flat, with empty labels.
  Crossover bad{1000, 3, 0, 1000, 0, 7};
  // Family 3 and slope 7 are outside the tables.
  CFilter hp = AttachedHalf(bad, kHighPass), lp = AttachedHalf(bad, kLowPass);
  EXPECT_TRUE(AllZero(hp));
  EXPECT_TRUE(AllZero(lp));
  EXPECT_EQ(hp.FamilyText(UiLanguage::kEnglish), "");
  EXPECT_EQ(lp.CrossoverSlopeText(), "");
  for (int type : {kPeaking, kLowShelf, kHighShelf}) {
    // Gain 400 is 0 dB, which leaves any band type flat and silent.
    Band silent{1000, 400, 25, 0, type};
    CFilter f = AttachedBand(silent);
    EXPECT_TRUE(AllZero(f)) << type;
    EXPECT_TRUE(f.IsSilent()) << type;
  }
}

// ---- The same magnitudes from each section's analogue prototype, evaluated with std::complex through
// the bilinear transform s = j tan(w/2) / tan(w0/2). ----

using Cx = std::complex<double>;
using Proto = std::function<Cx(Cx)>;

// Angular frequency of a grid point, used to evaluate the prototypes.
double GridW(int i) { return GridFrequency(i) * filter_tables::kGridRadPerHz; }

// Multiplies each section's response at the warped frequency s = j·tan(w/2)/t0 and returns the
// product in dB; no sections gives 0 dB.
double Magnitude(const std::vector<Proto>& sections, double t0, int i) {
  const Cx s(0, std::tan(GridW(i) / 2) / t0);
  Cx h = 1;
  for (const auto& p : sections) h *= p(s);
  return 20 * std::log10(std::abs(h));
}

// Builds the analogue sections for one crossover half and may divide f by the Bessel design
// divisor, so the caller's t0 uses the scaled corner.
std::vector<Proto> PassPrototype(bool high, int family, int slope, double& f) {
  using namespace filter_tables;
  std::vector<Proto> out;
  // Bessel low-pass has its own c0·s² + c1·s + 1 sections; entries with c1 of 0 are skipped.
  if (!high && family == kBessel) {
    f /= kBesselLowPassDivisor[slope];
    for (const auto& p : kBesselLowPass[slope]) {
      if (p.c1 == 0) continue;
      out.push_back([p](Cx s) { return 1.0 / (p.c0 * s * s + p.c1 * s + 1.0); });
    }
    return out;
  }
  const SectionQ& table = family == kLinkwitzRiley ? kLinkwitzRileyQ
                          : family == kButterworth ? kButterworthQ
                                                   : kBesselHighPassQ;
  if (family == kBessel) f /= kBesselHighPassDivisor[slope];
  // Each slope has four table entries, and a zero entry means no section.
  for (int j = 0; j < 4; ++j) {
    const double q = table[slope][j];
    if (q == 0) continue;
    // An odd slope makes the first entry a first-order section.
    if (j == 0 && slope % 2 == 1) {
      if (high) {
        out.push_back([q](Cx s) { return s / (s + q); });
      } else {
        out.push_back([q](Cx s) { return 1.0 / (q * s + 1.0); });
      }
    } else if (high) {
      out.push_back([q](Cx s) { return s * s / (s * s + 2 * q * s + 1.0); });
    } else {
      out.push_back([q](Cx s) { return 1.0 / (s * s + 2 * q * s + 1.0); });
    }
  }
  return out;
}

TEST(FilterResponse, CrossoverMatchesAnaloguePrototypes) {
  const int corners[] = {25, 47, 100, 333, 1000, 2500, 7000, 12000, 19999};
  for (int kind : {kHighPass, kLowPass}) {
    for (int family = 0; family < 3; ++family) {
      for (int slope = 0; slope < kCrossoverSlopes; ++slope) {
        for (int corner : corners) {
          Crossover x{corner, family, slope, corner, family, slope};
          const CFilter f = AttachedHalf(x, kind);
          double design = corner;
          const auto proto = PassPrototype(kind == kHighPass, family, slope, design);
          // t0 uses the design constant, while the evaluation points use the grid constant.
          const double t0 = std::tan(design * filter_tables::kDesignRadPerHz / 2);
          // Every third grid point keeps the sweep over all kinds, families, slopes and corners
          // short.
          for (int i = 0; i < kGridPoints; i += 3) {
            ASSERT_NEAR(f.Response()[i], Magnitude(proto, t0, i), 1e-6)
                << "kind " << kind << " family " << family << " slope " << slope << " corner " << corner
                << " point " << i;
          }
        }
      }
    }
  }
}

TEST(FilterResponse, BandsMatchAnaloguePrototypes) {
  const int freqs[] = {20, 63, 250, 1000, 1999, 2000, 4000, 12000, 20000};
  const int gains[] = {0, 150, 372, 455, 600};
  const int widths[] = {0, 25, 95, 295};
  for (int type : {kPeaking, kLowShelf, kHighShelf}) {
    for (int slope = 0; slope < 2; ++slope) {
      for (int freq : freqs) {
        for (int gain : gains) {
          for (int width : widths) {
            Band b{freq, gain, width, slope, type};
            const CFilter f = AttachedBand(b);
            const double g = gain * 0.1 - 40;
            const double a = std::pow(10.0, g / 40);
            double w0, r;  // design frequency in radians; the section's 1/Q term
            std::vector<Proto> proto;
            if (type == kPeaking) {
              // The peaking prototype is designed at the snapped grid frequency, matching
              // PeakingCentreSnapsToGrid.
              w0 = GridFrequency(NearestGridIndex(freq)) * filter_tables::kDesignRadPerHz;
              // Bandwidth is code × 0.01 + 0.05 octaves, so 25 is 0.30.
              const double bw = width * 0.01 + 0.05;
              r = 2 * std::sinh(filter_tables::kLn2 * bw * w0 / std::sin(w0));
              proto.push_back([a, r](Cx s) { return (s * s + s * (a * r) + 1.0) / (s * s + s * (r / a) + 1.0); });
            } else {
              const auto shape = type == kLowShelf ? filter_tables::kLowShelfShapes[slope]
                                                   : filter_tables::kHighShelfShapes[slope];
              // Shelves use the set frequency unsnapped, scaled by the shape's k.
              w0 = freq * filter_tables::kDesignRadPerHz * shape.k;
              r = std::sqrt(a) * std::sqrt((a + 1 / a) * (1 / shape.s - 1) + 2);
              if (type == kLowShelf) {
                proto.push_back([a, r](Cx s) { return a * (s * s + r * s + a) / (a * s * s + r * s + 1.0); });
              } else {
                proto.push_back([a, r](Cx s) { return a * (a * s * s + r * s + 1.0) / (s * s + r * s + a); });
              }
            }
            // At 0 dB the filter is flat, so no sections are expected.
            if (gain == 400) proto.clear();
            const double t0 = std::tan(w0 / 2);
            for (int i = 0; i < kGridPoints; i += 4) {
              ASSERT_NEAR(f.Response()[i], Magnitude(proto, t0, i), 1e-6)
                  << "type " << type << " slope " << slope << " f " << freq << " gain " << gain << " bw " << width
                  << " point " << i;
            }
          }
        }
      }
    }
  }
}

// ---- State, setters and texts ----

TEST(FilterState, RawRoundTrips) {
  Band b{1000, 365, 25};
  CFilter f = AttachedBand(b);
  EXPECT_EQ(f.GainRaw(), 365);
  // The gain in dB is code × 0.1 − 40.
  EXPECT_DOUBLE_EQ(f.Gain(), 365 * 0.1 - 40);
  EXPECT_EQ(f.BandwidthRaw(), 25);
  f.SetBandwidthRaw(295);
  EXPECT_EQ(f.BandwidthRaw(), 295);
  EXPECT_EQ(GetI16(b.bytes + 4), 295);
}

TEST(FilterState, SwitchingOffKeepsTheGain) {
  Band b{1000, 340, 25};
  CFilter f = AttachedBand(b);
  // Switching off writes 400 to the record but remembers 340 so switching back on restores it.
  f.SetBandOff(true);
  EXPECT_EQ(b.Gain(), 400);
  EXPECT_TRUE(f.IsSilent());
  EXPECT_TRUE(AllZero(f));
  EXPECT_EQ(f.GainText(), "0.0dB");
  f.SetBandOff(false);
  EXPECT_EQ(b.Gain(), 340);
  EXPECT_FALSE(f.IsSilent());
  EXPECT_NEAR(f.Response()[k1000], -6.0, 1e-9);

  // A band at 0 dB cannot be switched.
  Band zero{1000, 400, 25};
  CFilter z = AttachedBand(zero);
  // There is no saved gain to restore, so the band stays silent.
  z.SetBandOff(false);
  EXPECT_TRUE(z.IsSilent());
  EXPECT_EQ(zero.Gain(), 400);
}

TEST(FilterState, BypassSavesOneLevel) {
  Band b{1000, 460, 25};
  CFilter f = AttachedBand(b);
  // Bypass also writes 400 and keeps the level it replaced.
  f.SetBypass(1);
  EXPECT_EQ(b.Gain(), 400);
  EXPECT_TRUE(f.IsSilent());
  EXPECT_TRUE(AllZero(f));
  EXPECT_EQ(f.GainText(), "0.0dB");
  f.SetBypass(0);
  EXPECT_EQ(b.Gain(), 460);
  EXPECT_FALSE(f.IsSilent());
  EXPECT_NEAR(f.Response()[k1000], 6.0, 1e-9);

  // Switching a bypassed band on clears the bypass and restores its gain.
  f.SetBypass(1);
  // Switching the band on while bypassed clears the bypass as well.
  f.SetBandOff(false);
  EXPECT_EQ(f.Bypass(), 0);
  EXPECT_EQ(b.Gain(), 460);

  // An off band stays silent through bypass and back.
  f.SetBandOff(true);
  // Bypass after switching off saves 400, so un-bypassing leaves it silent.
  f.SetBypass(1);
  f.SetBypass(0);
  EXPECT_TRUE(f.IsSilent());
  EXPECT_EQ(b.Gain(), 400);
}

TEST(FilterState, ShelfTypesCapTheFrequency) {
  Band high{5000, 460, 25}, low{100, 460, 25}, inside{1500, 460, 25};
  CFilter a = AttachedBand(high), b = AttachedBand(low), c = AttachedBand(inside);
  // Changing to a shelf type pulls a frequency beyond 2 kHz back to 2 kHz. Here the low shelf
  // comes down from 5000 and the high shelf goes up from 100; 1500 stays as it is.
  a.SetType(kLowShelf);
  b.SetType(kHighShelf);
  c.SetType(kLowShelf);
  EXPECT_EQ(high.Freq(), 2000);
  EXPECT_EQ(high.bytes[7], kLowShelf);
  EXPECT_EQ(low.Freq(), 2000);
  EXPECT_EQ(low.bytes[7], kHighShelf);
  EXPECT_EQ(inside.Freq(), 1500);
}

TEST(FilterState, CopyFromCopiesStateAndRecord) {
  Band src{3000, 300, 80, 1, kHighShelf}, dst{100, 500, 25};
  CFilter a = AttachedBand(src), b = AttachedBand(dst);
  a.SetBypass(1);
  // CopyFrom copies the record bytes, the type and the bypass state with its saved gain, so
  // un-bypassing the copy restores 300.
  b.CopyFrom(a);
  EXPECT_TRUE(std::equal(src.bytes, src.bytes + 8, dst.bytes));
  EXPECT_EQ(b.GetType(), kHighShelf);
  EXPECT_EQ(b.Bypass(), 1);
  b.SetBypass(0);
  EXPECT_EQ(dst.Gain(), 300);

  Crossover xs{300, kBessel, 4, 5000, kButterworth, 6}, xd{20, 0, 0, 20000, 0, 0};
  CFilter hs = AttachedHalf(xs, kHighPass), hd = AttachedHalf(xd, kHighPass);
  // A crossover copy brings the whole 8-byte record and gives an identical response.
  hd.CopyFrom(hs);
  EXPECT_TRUE(std::equal(xs.bytes, xs.bytes + 8, xd.bytes));
  EXPECT_EQ(hd.Response(), hs.Response());
}

TEST(FilterTexts, Labels) {
  Band peak{1000, 365, 25};
  CFilter p = AttachedBand(peak);
  p.SetBandNumber(3);
  // The label holds the band number, type, frequency, octave bandwidth and gain; switching off
  // shows 0.0dB.
  EXPECT_EQ(p.HandleLabel(), "EQ3\nPEQ  1000Hz 0.30Oct -3.5dB");
  EXPECT_EQ(p.Label(), "EQ3\nPEQ  1000Hz 0.30Oct -3.5dB");
  EXPECT_EQ(p.GainText(), "-3.5dB");
  EXPECT_EQ(p.BandwidthText(), "0.30oct");
  EXPECT_EQ(p.GetFrequency(), 1000);
  EXPECT_EQ(p.FrequencyText(), "1000Hz");
  EXPECT_EQ(p.TypeText(UiLanguage::kEnglish), "PEQ");
  p.SetBandOff(true);
  EXPECT_EQ(p.HandleLabel(), "EQ3\nPEQ  1000Hz 0.30Oct 0.0dB");

  Band shelf{150, 520, 25, 1, kLowShelf};
  CFilter s = AttachedBand(shelf);
  s.SetBandNumber(1);
  // Shelf labels show slope instead of bandwidth.
  EXPECT_EQ(s.HandleLabel(), "EQ1\nLo 150Hz 12dB/oct 12.0dB");
  EXPECT_EQ(s.TypeText(UiLanguage::kChinese), "低调");
  Band hs{8000, 380, 25, 0, kHighShelf};
  CFilter h = AttachedBand(hs);
  h.SetBandNumber(9);
  EXPECT_EQ(h.HandleLabel(), "EQ9\nHi 8000Hz 6dB/oct -2.0dB");

  Crossover x{80, kLinkwitzRiley, 2, 12000, kBessel, 6};
  CFilter hp = AttachedHalf(x, kHighPass), lp = AttachedHalf(x, kLowPass);
  // Crossover handle labels give only the frequency of their own half.
  EXPECT_EQ(hp.HandleLabel(), "80Hz ");
  EXPECT_EQ(lp.HandleLabel(), "12000Hz ");
  EXPECT_EQ(hp.FamilyText(UiLanguage::kEnglish), "L_R");
  EXPECT_EQ(lp.FamilyText(UiLanguage::kChinese), "贝塞尔");
  EXPECT_EQ(hp.CrossoverSlopeText(), "24dB/oct");
  EXPECT_EQ(lp.CrossoverSlopeText(), "48dB/oct");
}

}  // namespace
}  // namespace zorvan
