/*
 * Checks which skin picture BitButton shows for each mix of hover, press, check and enabled
 * states, and checks BmpBox's sizing and mouse transparency. The fixture gives the button a
 * SkinFactory and a six-picture set, then sends enter, leave, move and click events and reads
 * CurrentImage back.
 */
#include "ui/widgets/bit_button.h"

#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QSignalSpy>
#include <QTest>

#include "ui/widgets/bmp_box.h"
#include "ui/widgets/skin.h"

namespace zorvan {
namespace {

// An input on/off button as the strips skin it.
class BitButtonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    button.SetSkin(&skin);
    // The pictures are given in this order: normal, hover, pressed, then the same three for the
    // checked state, as the tests below read them back.
    button.SetImages(3330, 3332, 3331, 3333, 3335, 3334);
    button.SetDisabledImages(226, 226);
    button.show();
  }
  // Sends the enter event directly, so the hover state is set without a real pointer.
  void Enter() {
    QEnterEvent e(QPointF(3, 3), QPointF(3, 3), button.mapToGlobal(QPointF(3, 3)));
    QApplication::sendEvent(&button, &e);
  }
  void Leave() {
    QEvent e(QEvent::Leave);
    QApplication::sendEvent(&button, &e);
  }
  // Moves with the given buttons held, which lets a test drag a pressed button off and back on.
  void Move(QPoint p, Qt::MouseButtons held) {
    QMouseEvent e(QEvent::MouseMove, p, button.mapToGlobal(QPointF(p)), Qt::NoButton, held, Qt::NoModifier);
    QApplication::sendEvent(&button, &e);
  }

  SkinFactory skin;
  BitButton button;
};

TEST_F(BitButtonTest, TakesThePictureSize) { EXPECT_EQ(button.size(), skin.Size(3330)); }

TEST_F(BitButtonTest, ImagesFollowHoverAndPress) {
  EXPECT_EQ(button.CurrentImage(), 3330);
  Enter();
  EXPECT_EQ(button.CurrentImage(), 3332);
  QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
  EXPECT_EQ(button.CurrentImage(), 3331);
  QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
  EXPECT_EQ(button.CurrentImage(), 3332);
  Leave();
  EXPECT_EQ(button.CurrentImage(), 3330);
}

TEST_F(BitButtonTest, CheckedSetFollowsTheSameStates) {
  button.SetCheck(1);
  EXPECT_EQ(button.CurrentImage(), 3333);
  Enter();
  EXPECT_EQ(button.CurrentImage(), 3335);
  QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
  EXPECT_EQ(button.CurrentImage(), 3334);
  QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
}

TEST_F(BitButtonTest, LeavingWhilePressedShowsNormalUntilThePointerReturns) {
  Enter();
  QTest::mousePress(&button, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
  // Dragging off while pressed shows the normal picture, and coming back shows the pressed one
  // again.
  Move(QPoint(-20, 3), Qt::LeftButton);
  EXPECT_EQ(button.CurrentImage(), 3330);
  Move(QPoint(4, 4), Qt::LeftButton);
  EXPECT_EQ(button.CurrentImage(), 3331);
  QTest::mouseRelease(&button, Qt::LeftButton, Qt::NoModifier, QPoint(4, 4));
}

TEST_F(BitButtonTest, OnlyUncheckedImagesServeTheCheckedStateToo) {
  // With only three pictures given, the checked state reuses them.
  button.SetImages(6030, 6032, 6031);
  button.SetCheck(1);
  EXPECT_EQ(button.CurrentImage(), 6030);
  Enter();
  EXPECT_EQ(button.CurrentImage(), 6032);
}

TEST_F(BitButtonTest, DisabledShowsTheDisabledImageOfItsCheckState) {
  // The disabled pictures are given as unchecked, then checked.
  button.SetDisabledImages(216, 215);
  button.setEnabled(false);
  EXPECT_EQ(button.CurrentImage(), 216);
  button.SetCheck(1);
  EXPECT_EQ(button.CurrentImage(), 215);
}

TEST_F(BitButtonTest, WithoutImagesTheFaceColourIsDrawn) {
  BitButton bare;
  bare.resize(20, 10);
  // With no pictures set, the button paints its palette's Button colour.
  EXPECT_EQ(bare.grab().toImage().pixelColor(5, 5), bare.palette().color(QPalette::Button));
}

TEST_F(BitButtonTest, ClickingReportsButNeverChangesTheCheck) {
  QSignalSpy clicked(&button, &QAbstractButton::clicked);
  // A click emits clicked, but GetCheck stays 0: the check state changes only through SetCheck.
  QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
  EXPECT_EQ(clicked.count(), 1);
  EXPECT_EQ(button.GetCheck(), 0);
}

TEST(BmpBoxTest, TakesTheBitmapSizeAndNeverTakesTheMouse) {
  SkinFactory skin;
  QWidget parent;
  BmpBox box(&parent);
  box.SetSkin(&skin);
  // The box takes the bitmap's size and lets mouse events pass through to whatever lies beneath.
  ASSERT_TRUE(box.SetBitmap(148));
  EXPECT_EQ(box.size(), skin.Size(148));
  EXPECT_TRUE(box.testAttribute(Qt::WA_TransparentForMouseEvents));
  parent.show();
  box.Show(false);
  EXPECT_FALSE(box.isVisible());
  box.Show(true);
  EXPECT_TRUE(box.isVisible());
}

}  // namespace
}  // namespace zorvan
