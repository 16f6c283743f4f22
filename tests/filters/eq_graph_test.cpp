#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "core/filters/ktveq.h"
#include "core/protocol/bytes.h"
#include "core/protocol/parameter_image.h"

namespace zorvan {
namespace {

// A 600 x 360 graph: 200 pixels a decade, 3 pixels per dB, 0 dB at y = 120.
constexpr int kW = 600, kH = 360;

class EqGraph : public ::testing::Test {
 protected:
  void SetUp() override {
    SetFactoryDefaults(image);
    model.Build(Region::kInput, 0, image.Record(Region::kInput, 0));
    model.Layout(kW, kH);
  }
  uint8_t* BandBytes(int b) { return image.Record(Region::kInput, 0) + in_field::kEq + 8 * b; }
  uint8_t* Xover() { return image.Record(Region::kInput, 0) + in_field::kCrossover; }
  // Grabs a handle at its centre and moves it to graph coordinates (x, y).
  bool DragTo(CFilter& f, int x, int y) {
    f.BeginHandleDrag(f.Handle().Centre());
    return f.DragHandle({x + kEqGraphLeft, y + kEqGraphTop});
  }
  bool DragXoverTo(CFilter& f, int x) {
    f.BeginHandleDrag(f.Handle().Centre());
    const int other = (&f == &model.HighPassFilter() ? model.LowPassFilter() : model.HighPassFilter()).GetFrequency();
    return f.DragCrossover({x + kEqGraphLeft, f.Handle().Centre().y}, other);
  }

  ParameterImage image;
  CKTVEQ model;
};

TEST_F(EqGraph, BandHandleDragEdges) {
  CFilter& band = model.At(2);
  struct Case {
    int x, y;
    int freq;
    int gain_raw;
  };
  const Case cases[] = {
      {300, 0, 632, 600},          // top edge: capped at +20 dB
      {300, kH, 632, 0},           // bottom: -40 dB
      {-50, 60, 20, 600},          // far left: 20 Hz; +20 dB
      {kW + 50, 150, 20000, 300},  // far right: 20 kHz; -10 dB
      {200, 90, 200, 500},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(DragTo(band, c.x, c.y));
    EXPECT_EQ(GetI16(BandBytes(2)), c.freq) << c.x;
    EXPECT_EQ(GetI16(BandBytes(2) + 2), c.gain_raw) << c.y;
  }
}

TEST_F(EqGraph, DraggingToZeroDbTurnsTheBandOff) {
  CFilter& band = model.At(0);
  DragTo(band, 300, 60);
  EXPECT_FALSE(band.IsSilent());
  DragTo(band, 300, 120);
  EXPECT_TRUE(band.IsSilent());
  EXPECT_EQ(GetI16(BandBytes(0) + 2), 400);
}

TEST_F(EqGraph, ShelvesStopAtTheSplit) {
  CFilter& low = model.At(0);
  low.SetType(kLowShelf);
  DragTo(low, 550, 60);
  EXPECT_EQ(GetI16(BandBytes(0)), 2000);
  CFilter& high = model.At(1);
  high.SetType(kHighShelf);
  DragTo(high, 10, 60);
  EXPECT_EQ(GetI16(BandBytes(1)), 2000);
}

TEST_F(EqGraph, CrossoverDrags) {
  CFilter& hp = model.HighPassFilter();
  CFilter& lp = model.LowPassFilter();
  // The low-pass first to 1 kHz (x = 339.8 -> 1000 Hz truncated from 20 x 10^(339/200)).
  EXPECT_TRUE(DragXoverTo(lp, 340));
  const int lp_freq = GetI16(Xover() + xover_field::kHiFreq);
  EXPECT_NEAR(lp_freq, 1000, 15);
  // The high-pass cannot pass it.
  EXPECT_TRUE(DragXoverTo(hp, 500));
  EXPECT_EQ(GetI16(Xover() + xover_field::kLoFreq), lp_freq);
  // Nor the low-pass the high-pass.
  PutI16(Xover(), 200);
  hp.Recalculate(true);
  DragXoverTo(lp, 50);
  EXPECT_EQ(GetI16(Xover() + xover_field::kHiFreq), 200);
  // The left edge switches the high-pass off and flattens it.
  DragXoverTo(hp, -30);
  EXPECT_EQ(GetI16(Xover() + xover_field::kLoFreq), 20);
  EXPECT_TRUE(std::all_of(hp.Response().begin(), hp.Response().end(), [](double v) { return v == 0; }));
  // The right edge switches the low-pass off.
  DragXoverTo(lp, kW + 40);
  EXPECT_EQ(GetI16(Xover() + xover_field::kHiFreq), 20000);
  EXPECT_TRUE(std::all_of(lp.Response().begin(), lp.Response().end(), [](double v) { return v == 0; }));
  // Band kinds do not take crossover drags, nor crossover kinds handle drags.
  EXPECT_FALSE(model.At(0).DragCrossover({100, 100}, 20000));
  EXPECT_FALSE(hp.DragHandle({100, 100}));
}

TEST_F(EqGraph, BandwidthMarkerLimits) {
  CFilter& band = model.At(5);  // 1261 Hz
  band.flags.right_drag = true;
  band.DragBandwidth(kW + kEqGraphLeft);
  EXPECT_EQ(GetI16(BandBytes(5) + 4), 295);
  band.DragBandwidth(band.Handle().Centre().x);
  EXPECT_EQ(GetI16(BandBytes(5) + 4), 0);
  band.flags.right_drag = false;
  band.flags.left_drag = true;
  band.DragBandwidth(kEqGraphLeft);  // 20 Hz: six octaves below
  EXPECT_EQ(GetI16(BandBytes(5) + 4), 295);
  band.DragBandwidth(kEqGraphLeft + 300);  // 632 Hz: log2(1261 / 632) = 0.997 octaves
  EXPECT_EQ(GetI16(BandBytes(5) + 4), 94);
}

TEST_F(EqGraph, BandGeometry) {
  CFilter& band = model.At(0);
  PutI16(BandBytes(0), 1000);
  band.Recalculate(true);
  EXPECT_EQ(band.Handle(), (Rect{366, 122, 382, 138}));
  EXPECT_EQ(band.LabelRect(), (Rect{266, 157, 482, 223}));  // at 0 dB the label sits below
  EXPECT_EQ(band.RightMarker(), (Rect{398, 136, 406, 144}));
  EXPECT_EQ(band.LeftMarker(), (Rect{342, 136, 350, 144}));  // 10 pixels outside each band edge
  PutI16(BandBytes(0) + 2, 280);  // -12 dB
  band.Recalculate(true);
  EXPECT_EQ(band.Handle(), (Rect{366, 158, 382, 174}));
  EXPECT_EQ(band.LabelRect(), (Rect{266, 108, 482, 208}));
  EXPECT_EQ(band.RightMarker().top, 166 - 10 - 4);
  // At the right edge the handle stays inside; labels are kept inside the graph.
  PutI16(BandBytes(0), 20000);
  PutI16(BandBytes(0) + 2, 600);
  band.Recalculate(true);
  EXPECT_EQ(band.Handle(), (Rect{627, 62, 643, 78}));
  EXPECT_EQ(band.LabelRect().right, kW + kEqGraphLeft);
  EXPECT_EQ(band.LabelRect().left, kW + kEqGraphLeft - 200);
  PutI16(BandBytes(0), 20);
  band.Recalculate(true);
  EXPECT_EQ(band.LabelRect().left, 35);
  EXPECT_EQ(band.LabelRect().right, 235);
}

TEST_F(EqGraph, CrossoverGeometry) {
  const CFilter& hp = model.HighPassFilter();
  const CFilter& lp = model.LowPassFilter();
  EXPECT_EQ(hp.Handle(), (Rect{27, 250, 53, 266}));
  EXPECT_EQ(hp.LabelRect(), (Rect{27, 275, 103, 291}));
  EXPECT_EQ(lp.Handle(), (Rect{615, 265, 635, 281}));
  EXPECT_EQ(lp.LabelRect(), (Rect{569, 285, 635, 301}));
}

TEST_F(EqGraph, OutlineAndComposite) {
  const auto& pts = model.At(0).Outline();
  EXPECT_EQ(pts[0], (Point{35, 130}));
  EXPECT_EQ(pts[kOutlinePoints - 1], (Point{kW + 35, 130}));
  EXPECT_EQ(pts[1 + 136].x, 339 + 35);
  PutI16(BandBytes(3), 632);
  PutI16(BandBytes(3) + 2, 520);  // +12 dB at 632 Hz (grid point 120)
  model.At(3).Recalculate(true);
  EXPECT_EQ(model.At(3).Outline()[1 + 120].y, 120 - 36 + 10);
  model.SumCurve(false, false);
  EXPECT_NEAR(model.Composite()[120].y, 120 - 36 + 10, 1e-6);
  EXPECT_NEAR(model.Composite()[120].x, 200 * std::log10(630 / 20.0) + 35, 1e-9);
  model.SumCurve(true, false);  // equaliser locked: bands left out
  EXPECT_NEAR(model.Composite()[120].y, 130, 1e-9);
}

TEST_F(EqGraph, HitTestSkipsLockedKinds) {
  const Point on_band = model.At(4).Handle().Centre();
  const Point on_hp = model.HighPassFilter().Handle().Centre();
  EXPECT_EQ(model.HitTest(on_band, false, false), 4);
  EXPECT_EQ(model.HitTest(on_band, true, false), -1);
  EXPECT_EQ(model.HitTest(on_hp, true, false), model.Count() - 2);
  EXPECT_EQ(model.HitTest(on_hp, false, true), -1);
  EXPECT_EQ(model.HitTest({0, 0}, false, false), -1);
}

}  // namespace
}  // namespace zorvan
