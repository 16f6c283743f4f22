/*
 * Tests ChannelModels, which attaches to a ConsoleState and keeps one CKTVEQ filter model per
 * input and output channel in step with the parameter image. Attach sets the state's
 * rebuild_channel_model hook, so AdoptShadow, JoinChannel and ResetImageToDefaults are seen by the
 * models. Edits made through a model are written back into the image, and destroying the models
 * clears the hook. ChannelResponse, computed straight from the image, is the reference that a
 * model's summed curve must match.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "core/filters/ktveq.h"
#include "core/protocol/bytes.h"
#include "core/protocol/console_state.h"

namespace zorvan {
namespace {

// An index into the kGridPoints response arrays; the tests read there after placing a band at
// frequency 1000.
constexpr int k1000 = 136;

// Each EQ band takes 8 bytes from the region's EQ field, with frequency at +0 and gain at +2. For
// example, band 3 writes its frequency at eq + 24 and its gain at eq + 26.
void SetBand(ParameterImage& image, Region r, int ch, int band, int freq, int gain) {
  const int eq = r == Region::kInput ? in_field::kEq : out_field::kEq;
  image.SetI16(r, ch, eq + 8 * band, freq);
  image.SetI16(r, ch, eq + 8 * band + 2, gain);
}

TEST(ChannelModels, BuildShapesAndColours) {
  ConsoleState s;
  ChannelModels m;
  m.Attach(s);
  const CKTVEQ& in = m.Model(Region::kInput, 2);
  const CKTVEQ& out = m.Model(Region::kOutput, 7);
  // Inputs have 10 filters and outputs 11, with the pass filters last.
  EXPECT_EQ(in.Count(), 10);
  EXPECT_EQ(out.Count(), 11);
  EXPECT_EQ(in.At(8).GetType(), kHighPass);
  EXPECT_EQ(out.At(10).GetType(), kLowPass);
  EXPECT_EQ(in.At(7).BandNumber(), 8);
  EXPECT_EQ(in.CurveColour(), (Rgb{2, 123, 192}));
  // For inputs the fill colour differs from the curve colour by one step; for outputs the two are
  // equal.
  EXPECT_EQ(in.Colour(), (Rgb{2, 124, 192}));
  EXPECT_EQ(out.CurveColour(), (Rgb{0, 0, 255}));
  EXPECT_EQ(out.Colour(), out.CurveColour());
  // Factory defaults are flat.
  const auto r = ChannelResponse(s.image, Region::kOutput, 0);
  EXPECT_TRUE(std::all_of(r.begin(), r.end(), [](double v) { return v == 0; }));
}

TEST(ChannelModels, FollowTheImageWhereverItIsReplaced) {
  ConsoleState s;
  ChannelModels m;
  m.Attach(s);
  // Adopting what the device holds.
  s.shadow = s.image;
  // The shadow starts as a copy of the image with a single band changed; AdoptShadow takes it over
  // and the model must follow.
  SetBand(s.shadow, Region::kInput, 1, 0, 1000, 460);
  AdoptShadow(s);
  EXPECT_FALSE(m.Model(Region::kInput, 1).At(0).IsSilent());
  std::array<double, kGridPoints> sum;
  m.Model(Region::kInput, 1).SummedResponse(sum);
  EXPECT_NEAR(sum[k1000], 6.0, 0.01);
  // A channel copy into a link group.
  JoinChannel(s, Region::kInput, 1, 5);
  EXPECT_NEAR(m.Model(Region::kInput, 5).At(0).Response()[k1000], 6.0, 0.01);
  // Reset to defaults.
  ResetImageToDefaults(s);
  EXPECT_TRUE(m.Model(Region::kInput, 1).AllSilent());
  EXPECT_TRUE(m.Model(Region::kInput, 5).AllSilent());
}

TEST(ChannelModels, EditsThroughTheModelAreImageEdits) {
  ConsoleState s;
  ChannelModels m;
  m.Attach(s);
  CKTVEQ& out = m.Model(Region::kOutput, 3);
  out.At(8).SetGainRaw(520);
  out.At(8).Recalculate(true);
  // Band 8's gain sits at kEq + 8·8 + 2, so the model edit shows up directly in the image bytes.
  EXPECT_EQ(s.image.I16(Region::kOutput, 3, out_field::kEq + 64 + 2), 520);
  const auto direct = ChannelResponse(s.image, Region::kOutput, 3);
  std::array<double, kGridPoints> sum;
  out.SummedResponse(sum);
  // Exact equality: the model's summed curve and the curve computed from the image must not differ
  // at all.
  EXPECT_EQ(direct, sum);
  // Bypass of the whole channel keeps the band's own gain.
  out.SetBypassAll(1);
  EXPECT_TRUE(out.AllSilent());
  // Bypass writes 400 into the stored gain, and un-bypassing restores 520, so the model keeps the
  // band's own gain aside while bypassed.
  EXPECT_EQ(s.image.I16(Region::kOutput, 3, out_field::kEq + 64 + 2), 400);
  out.SetBypassAll(0);
  EXPECT_EQ(s.image.I16(Region::kOutput, 3, out_field::kEq + 64 + 2), 520);
  EXPECT_FALSE(out.AllSilent());
}

TEST(ChannelModels, CopyChannel) {
  ConsoleState s;
  ChannelModels m;
  m.Attach(s);
  SetBand(s.image, Region::kInput, 0, 3, 2500, 300);
  s.image.SetI16(Region::kInput, 0, in_field::kCrossover, 150);
  m.Rebuild(Region::kInput, 0);
  m.Model(Region::kInput, 4).CopyChannel(m.Model(Region::kInput, 0));
  // Only bytes from kCrossover to the end of the record are compared; bytes before it are not part
  // of this check.
  EXPECT_TRUE(std::equal(s.image.Record(Region::kInput, 0) + in_field::kCrossover,
                         s.image.Record(Region::kInput, 0) + kInputRecordSize,
                         s.image.Record(Region::kInput, 4) + in_field::kCrossover));
  EXPECT_EQ(ChannelResponse(s.image, Region::kInput, 4), ChannelResponse(s.image, Region::kInput, 0));
}

TEST(ChannelModels, DetachClearsTheHook) {
  ConsoleState s;
  {
    ChannelModels m;
    m.Attach(s);
    EXPECT_TRUE(static_cast<bool>(s.rebuild_channel_model));
  }
  EXPECT_FALSE(static_cast<bool>(s.rebuild_channel_model));
  // The hook is empty once the models are gone, so the reset must not call into them.
  ResetImageToDefaults(s);  // must not reach the destroyed models
}

TEST(ChannelModels, RebuildKeepsLayoutAndFilters) {
  ConsoleState s;
  ChannelModels m;
  m.Attach(s);
  m.Layout(600, 360);
  const CFilter* band = &m.Model(Region::kOutput, 0).At(0);
  SetBand(s.image, Region::kOutput, 0, 0, 1000, 460);
  m.Rebuild(Region::kOutput, 0);
  // Rebuild updates the existing filter objects in place, so held pointers and the earlier layout
  // stay valid.
  EXPECT_EQ(&m.Model(Region::kOutput, 0).At(0), band);
  EXPECT_EQ(band->ViewWidth(), 600);
  EXPECT_EQ(band->Handle().Centre().x, 339 + 35);
}

}  // namespace
}  // namespace zorvan
