// Records from files and devices can hold any bytes: every curve, handle and graph point stays finite and
// defined (run under the sanitizer build to catch undefined casts), and the record keeps its bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/filters/dynamics_graph.h"
#include "core/filters/ktveq.h"
#include "core/protocol/bytes.h"
#include "core/protocol/console_state.h"

namespace zorvan {
namespace {

constexpr int kSane = 1000000;  // pixels; far outside any view, well inside int

// True only when all four edges lie within ±kSane.
bool SaneRect(const Rect& r) {
  return std::abs(r.left) < kSane && std::abs(r.right) < kSane && std::abs(r.top) < kSane &&
         std::abs(r.bottom) < kSane;
}

// Lays out the model, sums its curves and checks every filter's response, handle, markers, label
// and outline. The text methods are called only so that sanitizers see any undefined conversion in
// them.
void ExpectModelDefined(CKTVEQ& m) {
  m.Layout(600, 240);
  m.SumCurve(false, false);
  for (int i = 0; i < m.Count(); ++i) {
    CFilter& f = m.At(i);
    for (double v : f.Response()) ASSERT_TRUE(std::isfinite(v)) << "filter " << i;
    ASSERT_TRUE(SaneRect(f.Handle())) << "filter " << i;
    ASSERT_TRUE(SaneRect(f.LeftMarker()));
    ASSERT_TRUE(SaneRect(f.RightMarker()));
    ASSERT_TRUE(SaneRect(f.LabelRect()));
    for (const Point& p : f.Outline()) ASSERT_LT(std::abs(p.y), kSane) << "filter " << i;
    f.HandleLabel();
    f.FrequencyText();
    f.GainText();
    f.BandwidthText();
  }
  // The composite curve must also be finite at every point.
  for (const PointF& p : m.Composite()) ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y));
}

void ExpectDynamicsDefined(DynGraph graph, uint8_t* record) {
  // Only the first point_count points and handle_count handles are filled, so only those are
  // checked.
  const DynamicsGeometry geo(graph, Rect{0, 0, 300, 260});
  const auto c = geo.Build(record);
  for (int i = 0; i < c.point_count; ++i)
    ASSERT_TRUE(std::isfinite(c.points[i].x) && std::isfinite(c.points[i].y) && std::abs(c.points[i].y) < kSane);
  for (int i = 0; i < c.handle_count; ++i) ASSERT_TRUE(SaneRect(c.handles[i].box));
  ASSERT_TRUE(std::isfinite(c.limiter_y));
  // The hit-test result is ignored; the call only has to run without undefined behaviour.
  geo.HitTest(record, Point{150, 130});
}

// Single bytes that used to reach the maths unchecked: frequency 0 for the high-pass, the low-pass and a
// band; and extreme gains, bandwidths and ratios.
struct Damage {
  const char* what;
  Region region;
  int offset;
  int value;  // i16 unless byte
  bool byte;
};
// Each entry sets one 16-bit field of channel 0 to a boundary value.
const Damage kDamages[] = {
    {"output high-pass 0 Hz", Region::kOutput, out_field::kCrossover + xover_field::kLoFreq, 0, false},
    {"output low-pass 0 Hz", Region::kOutput, out_field::kCrossover + xover_field::kHiFreq, 0, false},
    {"input low-pass -1 Hz", Region::kInput, in_field::kCrossover + xover_field::kHiFreq, -1, false},
    {"output high-pass 32767 Hz", Region::kOutput, out_field::kCrossover + xover_field::kLoFreq, 32767, false},
    {"band 0 Hz", Region::kInput, in_field::kEq + eq_field::kFreq, 0, false},
    {"band -32768 Hz", Region::kOutput, out_field::kEq + 8 + eq_field::kFreq, -32768, false},
    {"band gain 32767", Region::kInput, in_field::kEq + eq_field::kGain, 32767, false},
    {"band gain -32768", Region::kOutput, out_field::kEq + eq_field::kGain, -32768, false},
    {"bandwidth -32768", Region::kInput, in_field::kEq + eq_field::kBandwidth, -32768, false},
    {"bandwidth 32767", Region::kOutput, out_field::kEq + eq_field::kBandwidth, 32767, false},
};

TEST(DamagedRecords, OneBadFieldGivesFiniteCurvesAndKeepsItsBytes) {
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.what);
    ConsoleState s;
    SetFactoryDefaults(s.image);
    // A band with gain, so the band maths runs.
    const int eq = d.region == Region::kInput ? in_field::kEq : out_field::kEq;
    // Gains on bands 0 and 1 make the band maths run; the damaging write comes after, so it wins
    // where it hits those same fields.
    s.image.SetI16(d.region, 0, eq + eq_field::kGain, 460);
    s.image.SetI16(d.region, 0, eq + 8 + eq_field::kGain, 300);
    s.image.SetI16(d.region, 0, d.offset, d.value);
    const auto r = ChannelResponse(s.image, d.region, 0);
    for (double v : r) ASSERT_TRUE(std::isfinite(v));
    ChannelModels m;
    m.Attach(s);
    ExpectModelDefined(m.Model(d.region, 0));
    // Attaching and laying out must leave the damaged value in the record as it was.
    EXPECT_EQ(GetI16(s.image.Record(d.region, 0) + d.offset), d.value);
  }
}

TEST(DamagedRecords, LowPassAtZeroIsTheLowestLowPassNotMinusInfinity) {
  ConsoleState s;
  SetFactoryDefaults(s.image);
  const int lp = out_field::kCrossover + xover_field::kHiFreq;
  s.image.SetI16(Region::kOutput, 0, lp, 20);
  const auto at20 = ChannelResponse(s.image, Region::kOutput, 0);
  s.image.SetI16(Region::kOutput, 0, lp, 0);
  // A low-pass at 0 must give exactly the same curve as one at 20.
  EXPECT_EQ(ChannelResponse(s.image, Region::kOutput, 0), at20);
  // And a high-pass below its range is off, as at 20 Hz.
  s.image.SetI16(Region::kOutput, 0, out_field::kCrossover + xover_field::kLoFreq, 0);
  s.image.SetI16(Region::kOutput, 0, lp, 20000);
  // A high-pass at 0 together with a low-pass at 20000 must leave the curve flat at every point.
  for (double v : ChannelResponse(s.image, Region::kOutput, 0)) EXPECT_EQ(v, 0);
}

TEST(DamagedRecords, RandomRecordBytes) {
  // A fixed seed makes the 300 random records the same on every run.
  std::mt19937 rng(20261213);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    ConsoleState s;
    for (Region r : {Region::kInput, Region::kOutput}) {
      uint8_t* rec = s.image.Record(r, 0);
      const int size = r == Region::kInput ? kInputRecordSize : kOutputRecordSize;
      for (int i = 0; i < size; ++i) rec[i] = static_cast<uint8_t>(byte(rng));
    }
    // Only the input record is snapshotted; the final check confirms the models left its bytes
    // unchanged.
    std::vector<uint8_t> before(s.image.Record(Region::kInput, 0), s.image.Record(Region::kInput, 0) + kInputRecordSize);
    ChannelModels m;
    m.Attach(s);
    for (Region r : {Region::kInput, Region::kOutput}) {
      ExpectModelDefined(m.Model(r, 0));
      ASSERT_NO_FATAL_FAILURE(
          ExpectDynamicsDefined(r == Region::kInput ? DynGraph::kAgc : DynGraph::kCompLimit, s.image.Record(r, 0)));
      for (double v : ChannelResponse(s.image, r, 0)) ASSERT_TRUE(std::isfinite(v));
    }
    EXPECT_EQ(0, std::memcmp(before.data(), s.image.Record(Region::kInput, 0), kInputRecordSize));
  }
}

}  // namespace
}  // namespace zorvan
