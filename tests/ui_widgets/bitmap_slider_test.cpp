/*
 * Drives a BitmapSlider with synthetic press, move, release, key and wheel events, and checks how
 * it maps between the public value, an inverted internal position and the knob's pixel place. The
 * fixture builds one fader from solid-colour pictures, so drawing can be checked pixel by pixel.
 * The public value and the internal position mirror each other: with range 0 to 420, GetPos is 420
 * minus InternalPos, so the top of the track is the maximum. The released and moving signals carry
 * the internal position, not the public value.
 */
#include "ui/widgets/bitmap_slider.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

namespace zorvan {
namespace {

// Builds a single-colour picture so grabbed pixels tell the black channel, the red idle knob and
// the green dragged knob apart.
QPixmap Solid(int w, int h, QColor c) {
  QPixmap pm(w, h);
  pm.fill(c);
  return pm;
}

// A strip gain fader: 120 px tall picture, 20 px knob, so the knob centre travels 100 px from y = 10.
class FaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fader.SetChannelImage(Solid(30, 120, Qt::black));
    fader.SetKnobImage(Solid(12, 20, Qt::red), Solid(12, 20, Qt::green));
    // A left margin of 17 with a 12 px knob puts the knob between x = 17 and x = 29, which is why
    // every pointer event below uses x = 20.
    fader.SetMargins(17, 0, 0, 0);
    fader.SetRange(0, 420);
    fader.show();
  }
  void Press(int y) { QTest::mousePress(&fader, Qt::LeftButton, Qt::NoModifier, QPoint(20, y)); }
  // Built by hand so the move event reports the left button as held, as it is during a real drag.
  void Move(int y) {
    QMouseEvent e(QEvent::MouseMove, QPointF(20, y), fader.mapToGlobal(QPointF(20, y)), Qt::NoButton,
                  Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&fader, &e);
  }
  void Release(int y) { QTest::mouseRelease(&fader, Qt::LeftButton, Qt::NoModifier, QPoint(20, y)); }
  // Sends a vertical wheel delta; the tests treat 120 as one full notch.
  void Wheel(int delta) {
    QWheelEvent e(QPointF(10, 10), fader.mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, delta), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&fader, &e);
  }

  BitmapSlider fader;
};

TEST_F(FaderTest, TakesTheChannelImageSizeAndShowsValueFromTheTop) {
  EXPECT_EQ(fader.size(), QSize(30, 120));
  EXPECT_EQ(fader.GetPos(), 420);  // a fresh range puts the knob at the top: the maximum
  fader.SetPos(300);
  // The internal position counts down from the top: 420 - 300 = 120.
  EXPECT_EQ(fader.InternalPos(), 120);
  EXPECT_EQ(fader.GetPos(), 300);
  EXPECT_EQ(fader.KnobCentre(), 10 + 28);  // 120/420 of the 100 px travel below the top, truncated
}

TEST_F(FaderTest, DraggingToTheVeryTopReportsTheMaximum) {
  fader.SetPos(300);
  QSignalSpy released(&fader, &BitmapSlider::released);
  Press(fader.KnobCentre());
  // A pointer above the widget clamps to the top of the travel, which gives internal 0 and the
  // public maximum 420.
  Move(-40);
  Release(-40);
  EXPECT_EQ(fader.GetPos(), 420);
  ASSERT_EQ(released.count(), 1);
  EXPECT_EQ(released.at(0).at(0).toInt(), 0);  // the internal position travels with the notification
}

TEST_F(FaderTest, DraggingPastTheBottomStopsAtZero) {
  fader.SetPos(300);
  Press(fader.KnobCentre());
  Move(500);
  Release(500);
  EXPECT_EQ(fader.GetPos(), 0);
}

TEST_F(FaderTest, ClickOnTheTrackMakesTheKnobJumpUnderThePointer) {
  fader.SetPos(420);  // knob centre at 10
  // The track press puts the knob centre at y = 100, which is 90 px into the travel, so internal =
  // 90 * 420 / 100 = 378.
  Press(100);
  EXPECT_EQ(fader.KnobCentre(), 100);
  EXPECT_EQ(fader.InternalPos(), 378);
  Release(100);
}

TEST_F(FaderTest, ClickOnTheKnobKeepsTheGrabOffset) {
  fader.SetPos(300);
  const int centre = fader.KnobCentre();
  // Grabbing 6 px below the centre keeps that offset, so the press alone changes nothing; the
  // later 22 px move puts the centre 28 + 22 = 50 px into the travel, and internal = 50 * 420 /
  // 100 = 210.
  Press(centre + 6);
  EXPECT_EQ(fader.GetPos(), 300);
  Move(centre + 6 + 22);
  EXPECT_EQ(fader.KnobCentre(), centre + 22);
  EXPECT_EQ(fader.InternalPos(), 210);
  Release(centre + 28);
}

TEST_F(FaderTest, DragWithoutMovementSendsOnlyTheRelease) {
  fader.SetPos(300);
  QSignalSpy moving(&fader, &BitmapSlider::moving);
  QSignalSpy released(&fader, &BitmapSlider::released);
  Press(fader.KnobCentre());
  Move(fader.KnobCentre());
  QTest::qWait(120);  // two report ticks pass with nothing to report
  Release(fader.KnobCentre());
  EXPECT_EQ(moving.count(), 0);
  EXPECT_EQ(released.count(), 1);
  EXPECT_EQ(fader.GetPos(), 300);
}

TEST_F(FaderTest, MovingIsReportedWhileDragging) {
  QSignalSpy moving(&fader, &BitmapSlider::moving);
  QSignalSpy released(&fader, &BitmapSlider::released);
  // A press at y = 60 lands on the track, so the knob jumps and a drag begins; moving is expected
  // while the drag lasts, before any release.
  Press(60);
  ASSERT_TRUE(moving.wait(5000));
  EXPECT_EQ(moving.last().at(0).toInt(), fader.InternalPos());
  EXPECT_EQ(released.count(), 0);
  Release(60);
  EXPECT_EQ(released.count(), 1);
  EXPECT_FALSE(fader.IsDragging());
}

TEST_F(FaderTest, ActiveKnobIsDrawnOnlyWhileDragging) {
  fader.SetPos(300);
  const int centre = fader.KnobCentre();
  EXPECT_EQ(fader.grab().toImage().pixelColor(20, centre), QColor(Qt::red));
  Press(centre);
  EXPECT_EQ(fader.grab().toImage().pixelColor(20, centre), QColor(Qt::green));
  Release(centre);
  EXPECT_EQ(fader.grab().toImage().pixelColor(20, centre), QColor(Qt::red));
}

TEST_F(FaderTest, DisabledFaderDrawsNoKnob) {
  fader.SetPos(300);
  fader.setEnabled(false);
  // With the widget disabled no knob covers the channel, so the black channel shows at the knob
  // centre.
  EXPECT_EQ(fader.grab().toImage().pixelColor(20, fader.KnobCentre()), QColor(Qt::black));
}

struct KeyCase {
  Qt::Key key;
  int startInternal;
  int expectedInternal;
};

// Each case starts from an internal position and expects one key press to set a new one and emit
// released exactly once with that value.
class FaderKeyTest : public FaderTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(FaderKeyTest, KeyStepsAndReportsTheRelease) {
  const KeyCase& c = GetParam();
  fader.SetPos(420 - c.startInternal);
  QSignalSpy released(&fader, &BitmapSlider::released);
  QTest::keyClick(&fader, c.key);
  EXPECT_EQ(fader.InternalPos(), c.expectedInternal);
  ASSERT_EQ(released.count(), 1);
  EXPECT_EQ(released.at(0).at(0).toInt(), c.expectedInternal);
}

// Page keys step 20 and arrow keys step 1, with Up lowering the internal position; End and Home
// jump to 420 and 0; Left and Right do nothing on a vertical fader; the last two cases show
// clamping at both ends.
INSTANTIATE_TEST_SUITE_P(Keys, FaderKeyTest,
                         ::testing::Values(KeyCase{Qt::Key_PageUp, 100, 80}, KeyCase{Qt::Key_PageDown, 100, 120},
                                           KeyCase{Qt::Key_End, 100, 420}, KeyCase{Qt::Key_Home, 100, 0},
                                           KeyCase{Qt::Key_Up, 100, 99}, KeyCase{Qt::Key_Down, 100, 101},
                                           KeyCase{Qt::Key_Left, 100, 100}, KeyCase{Qt::Key_Right, 100, 100},
                                           KeyCase{Qt::Key_PageUp, 10, 0}, KeyCase{Qt::Key_Down, 420, 420}));

TEST_F(FaderTest, OtherKeysReportNothing) {
  QSignalSpy released(&fader, &BitmapSlider::released);
  QTest::keyClick(&fader, Qt::Key_A);
  EXPECT_EQ(released.count(), 0);
}

TEST_F(FaderTest, HorizontalFaderReversesUpAndDown) {
  fader.SetVertical(false);
  fader.SetPos(300);
  QTest::keyClick(&fader, Qt::Key_Up);
  // On a horizontal fader Up raises the internal position, so 120 becomes 121.
  EXPECT_EQ(fader.InternalPos(), 121);
}

TEST_F(FaderTest, WheelStepsOncePerFullNotchAndReportsEveryEvent) {
  fader.SetPos(300);
  QSignalSpy released(&fader, &BitmapSlider::released);
  // Partial deltas add up: two deltas of 60 make one step, yet released fires for each of the four
  // events.
  Wheel(120);
  EXPECT_EQ(fader.GetPos(), 301);
  Wheel(60);
  EXPECT_EQ(fader.GetPos(), 301);
  Wheel(60);
  EXPECT_EQ(fader.GetPos(), 302);
  Wheel(-120);
  EXPECT_EQ(fader.GetPos(), 301);
  EXPECT_EQ(released.count(), 4);
}

TEST_F(FaderTest, LockHidesTheFader) {
  fader.Lock(true);
  EXPECT_FALSE(fader.isVisible());
  fader.Lock(false);
  EXPECT_TRUE(fader.isVisible());
}

TEST_F(FaderTest, EmptyRangeOrTinyPictureDoesNotBreakTheMapping) {
  // An empty range maps any pixel to its single value, 5.
  fader.SetRange(5, 5);
  EXPECT_EQ(fader.PosFor(60), 5);
  fader.SetRange(0, 420);
  // A 10 px channel is shorter than the 20 px knob, which leaves a negative travel; a press inside
  // it is expected to land at internal 0.
  fader.SetChannelImage(Solid(30, 10, Qt::black));  // smaller than the knob
  Press(5);
  Release(5);
  EXPECT_EQ(fader.InternalPos(), 0);
}

}  // namespace
}  // namespace zorvan
