// Undo and redo in the console, against the simulated device: what is undone is what the device gets back.
#include <QComboBox>

#include "../ui_console/console_fixture.h"
#include "core/operations/locks.h"
#include "ui/app/undo_controller.h"
#include "ui/widgets/bitmap_slider.h"
#include "ui/widgets/com_height_box.h"

namespace zorvan::test {
namespace {

// Adds an undo controller to the base fixture's console, then connects, reads the device's program
// and activates the window, so each test starts against a connected, focused console.
class UndoTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    // Made after the base set-up, which builds app_ and dlg_; the controller takes both by
    // reference.
    undo_ = new UndoController(*app_, *dlg_);
    ConnectAndRead();
    ShowAndActivate();
  }
  ParameterImage Image() {
    // Copies the image under its lock, as the fixture's other readers of the image do.
    std::scoped_lock<std::recursive_mutex> lock(app_->state().image_lock);
    return app_->state().image;
  }
  // The device holds exactly the console's image.
  bool DeviceFollows() {
    // Polls for up to WaitFor's 30-second default because the device is written in the background;
    // false means the two images never matched in that time.
    return WaitFor([&] { return DeviceImage() == Image(); });
  }
  void Key(Qt::Key key, Qt::KeyboardModifiers mods) {
    // Sends the key to the console window, then runs pending events so the undo or redo has taken
    // effect before the next check.
    QTest::keyClick(dlg_.get(), key, mods);
    QApplication::processEvents();
  }
  UndoController* undo_ = nullptr;
};

TEST_F(UndoTest, ADragIsUndoneAndRedoneOnTheDeviceByteForByte) {
  ASSERT_TRUE(DeviceFollows());
  const ParameterImage before = Image();
  DragFader(Control<BitmapSlider>(4041), -20);
  QApplication::processEvents();
  const ParameterImage after = Image();
  ASSERT_NE(after, before);
  ASSERT_TRUE(DeviceFollows());

  // One Ctrl+Z must restore the whole image, fader 4041's position (input index 1's gain) and the
  // device's copy.
  Key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(Image(), before);
  EXPECT_EQ(Control<BitmapSlider>(4041)->GetPos(), before.I16(Region::kInput, 1, in_field::kGain));
  EXPECT_TRUE(DeviceFollows());
  EXPECT_EQ(DeviceImage(), before);

  struct Redo {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
  } redos[] = {{Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier}, {Qt::Key_Y, Qt::ControlModifier}};
  for (const Redo& r : redos) {
    Key(r.key, r.mods);
    EXPECT_EQ(Image(), after);
    EXPECT_TRUE(DeviceFollows());
    Key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Image(), before);
  }
}

TEST_F(UndoTest, ALinkGroupJoinIsOneStepForEveryMember) {
  {
    // Puts input index 1 in link group 1 with delay 55 and gain 250, then redraws and commits this
    // state to the history as the start point for undo.
    std::scoped_lock<std::recursive_mutex> lock(app_->state().image_lock);
    app_->state().image.SetU8(Region::kInput, 1, in_field::kLink, 1);
    app_->state().image.SetI16(Region::kInput, 1, in_field::kDelay, 55);
    app_->state().image.SetI16(Region::kInput, 1, in_field::kGain, 250);
  }
  dlg_->RefreshFromImage();
  undo_->history().Commit(app_->state());
  ASSERT_TRUE(DeviceFollows());
  const ParameterImage before = Image();
  auto* list = Control<ComHeightBox>(4064);  // input 5 joins group A
  list->setFocus();
  // Home picks the list's first entry; the join shows as input index 4's delay becoming 55.
  QTest::keyClick(list, Qt::Key_Home);
  QApplication::processEvents();
  ASSERT_EQ(Image().I16(Region::kInput, 4, in_field::kDelay), 55);
  ASSERT_TRUE(DeviceFollows());
  // A single Undo must bring back every changed byte, including the joining member's gain fader.
  ASSERT_TRUE(undo_->Undo());
  EXPECT_EQ(Image(), before);
  EXPECT_EQ(Control<BitmapSlider>(4044)->GetPos(), before.I16(Region::kInput, 4, in_field::kGain));
  EXPECT_TRUE(DeviceFollows());
}

TEST_F(UndoTest, NothingToUndoAfterAProgramRecall) {
  DragFader(Control<BitmapSlider>(4042), -20);
  QApplication::processEvents();
  ASSERT_TRUE(DeviceFollows());
  const int reads = program_reads_;
  ASSERT_TRUE(app_->operations().RecallProgram(3));
  ASSERT_TRUE(WaitFor([&] { return program_reads_ > reads; }));
  ASSERT_TRUE(WaitFor([&] { return !app_->state().busy.load(); }));
  const ParameterImage recalled = Image();
  // After a recall, neither Ctrl+Z nor a direct Undo finds anything to take back, so the earlier
  // drag stays undone-proof and the recalled image is kept.
  Key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_FALSE(undo_->Undo());
  EXPECT_EQ(Image(), recalled);
}

TEST_F(UndoTest, ALockedFieldIsNeverChanged) {
  const int gain = Image().I16(Region::kInput, 1, in_field::kGain);
  DragFader(Control<BitmapSlider>(4041), -20);
  QApplication::processEvents();
  const int dragged = Image().I16(Region::kInput, 1, in_field::kGain);
  ASSERT_NE(dragged, gain);
  // With input gain locked and the locks applied, undo leaves the dragged gain in place, and the
  // device still matches.
  app_->state().locks.flags[lock::kInputGain] = 1;
  dlg_->ApplyFunctionLocks();
  Key(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(Image().I16(Region::kInput, 1, in_field::kGain), dragged);
  EXPECT_TRUE(DeviceFollows());
}

}  // namespace
}  // namespace zorvan::test
