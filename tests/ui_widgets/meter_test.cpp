#include <gtest/gtest.h>

#include <array>

#include "ui/widgets/gradient_progress_ctrl.h"
#include "ui/widgets/slamp.h"

namespace zorvan {
namespace {

using Lamps = std::array<std::uint8_t, SLamp::kLamps>;

struct DecodeCase {
  bool input;
  std::uint8_t level;
  Lamps lamps;  // bottom to top
};

class LampDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(LampDecodeTest, MeterByteLightsTheRightLamps) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(c.input ? SLamp::DecodeInput(c.level) : SLamp::DecodeOutput(c.level), c.lamps);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, LampDecodeTest,
    ::testing::Values(
        // Input: orange B at the bottom, levels 1-5, yellow A, red C on top.
        DecodeCase{true, 0x25, {1, 1, 1, 1, 1, 0, 0, 0}}, DecodeCase{true, 0x00, {0, 0, 0, 0, 0, 0, 0, 0}},
        DecodeCase{true, 0x10, {0, 0, 0, 0, 0, 0, 1, 0}}, DecodeCase{true, 0x4F, {0, 1, 1, 1, 1, 1, 0, 1}},
        // Output: levels 1-5 at the bottom, then A, B, C.
        DecodeCase{false, 0x4F, {1, 1, 1, 1, 1, 0, 0, 1}}, DecodeCase{false, 0x31, {1, 0, 0, 0, 0, 1, 1, 0}},
        // Level steps: 3 and 4 light three lamps, 5 and 6 four, 7 and above five; bit 7 is ignored.
        DecodeCase{false, 0x03, {1, 1, 1, 0, 0, 0, 0, 0}}, DecodeCase{false, 0x04, {1, 1, 1, 0, 0, 0, 0, 0}},
        DecodeCase{false, 0x06, {1, 1, 1, 1, 0, 0, 0, 0}}, DecodeCase{false, 0x07, {1, 1, 1, 1, 1, 0, 0, 0}},
        DecodeCase{false, 0x8C, {1, 1, 1, 1, 1, 0, 0, 0}}, DecodeCase{false, 0x80, {0, 0, 0, 0, 0, 0, 0, 0}}));

class LampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lamp.resize(8, 63);  // (63 - 7) / 8 = 7 rows per lamp
    lamp.SetMode(SLamp::kInput);
  }
  QColor At(int x, int y) { return lamp.grab().toImage().pixelColor(x, y); }
  SLamp lamp;
};

TEST_F(LampTest, LampsStackFromTheBottomWithOnePixelGaps) {
  EXPECT_EQ(lamp.LampRect(0), QRect(0, 56, 8, 7));
  EXPECT_EQ(lamp.LampRect(1), QRect(0, 48, 8, 7));
  EXPECT_EQ(lamp.LampRect(7), QRect(0, 0, 8, 7));
}

TEST_F(LampTest, LitLampsShowTheirColourOnTheMeterBackground) {
  lamp.SetInputLevel(0x25);
  EXPECT_EQ(At(4, 59), QColor(255, 127, 39));  // indicator B
  EXPECT_EQ(At(4, 51), QColor(0, 255, 0));     // level 1
  EXPECT_EQ(At(4, 55), SLamp::BackgroundColour());  // the gap
  EXPECT_EQ(At(4, 3), SLamp::BackgroundColour());   // indicator C off
}

TEST_F(LampTest, OutputModeHasItsOwnColours) {
  lamp.SetMode(SLamp::kOutput);
  lamp.SetOutputLevel(0x7F);
  EXPECT_EQ(At(4, 59), QColor(0, 255, 0));
  EXPECT_EQ(lamp.LampColour(5), QColor(255, 255, 0));
  EXPECT_EQ(lamp.LampColour(6), QColor(255, 127, 39));
  EXPECT_EQ(At(4, 3), QColor(255, 0, 0));
}

TEST_F(LampTest, RedrawsOnlyWhenALampChanges) {
  EXPECT_TRUE(lamp.SetInputLevel(0x25));
  EXPECT_FALSE(lamp.SetInputLevel(0x25));
  EXPECT_FALSE(lamp.SetInputLevel(0x26));  // step 6 lights the same lamps as step 5
  EXPECT_TRUE(lamp.SetInputLevel(0x00));
  EXPECT_FALSE(lamp.LampOn(0));
}

TEST_F(LampTest, ResetDarkensEveryLamp) {
  lamp.SetInputLevel(0x7F);
  lamp.Reset();
  for (int i = 0; i < SLamp::kLamps; ++i) EXPECT_FALSE(lamp.LampOn(i)) << i;
  EXPECT_EQ(At(4, 59), SLamp::BackgroundColour());
  EXPECT_TRUE(lamp.SetInputLevel(0x7F));  // the next report draws again
}

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bar.resize(200, 10);
    bar.SetRange(0, 15);
  }
  QImage Image() { return bar.grab().toImage(); }
  GradientProgressCtrl bar;
};

TEST_F(ProgressTest, EmptyAtTheLowerBound) {
  bar.SetPos(0);
  const QImage img = Image();
  const QColor face = bar.palette().color(QPalette::Button);
  EXPECT_EQ(img.pixelColor(0, 5), face);
  EXPECT_EQ(img.pixelColor(199, 5), face);
}

TEST_F(ProgressTest, FullBarRunsFromRedToBlue) {
  bar.SetPos(15);
  const QImage img = Image();
  const QColor first = img.pixelColor(0, 5);  // bands are narrower than a pixel: the first is (254, 0, 1)
  EXPECT_GE(first.red(), 253);
  EXPECT_LE(first.blue(), 2);
  const QColor last = img.pixelColor(199, 5);
  EXPECT_LE(last.red(), 2);
  EXPECT_GE(last.blue(), 253);
  const QColor middle = img.pixelColor(100, 5);
  EXPECT_NEAR(middle.red(), 128, 3);
  EXPECT_NEAR(middle.blue(), 127, 3);
}

TEST_F(ProgressTest, PartialBarKeepsTheRampOfTheFullWidth) {
  bar.SetPos(6);  // 6/15 of 200 = 80 px
  const QImage img = Image();
  const QColor at40 = img.pixelColor(40, 5);  // a fifth into the full-width ramp, not into the bar
  EXPECT_NEAR(at40.red(), 204, 2);
  EXPECT_NEAR(at40.blue(), 51, 2);
  EXPECT_EQ(img.pixelColor(120, 5), bar.palette().color(QPalette::Button));
}

TEST_F(ProgressTest, PositionIsLimitedToTheUpperBoundAndRangeResetsIt) {
  bar.SetPos(40);
  EXPECT_EQ(bar.GetPos(), 15);
  bar.SetRange(5, 9);
  EXPECT_EQ(bar.GetPos(), 5);
  bar.SetStep(3);
  bar.StepIt();
  bar.StepIt();
  EXPECT_EQ(bar.GetPos(), 9);
}

}  // namespace
}  // namespace zorvan
