// The console with its input and output panels attached, driven like a user would.
#pragma once

#include <QComboBox>
#include <QMouseEvent>

#include "console_fixture.h"
#include "ui/app/console_windows.h"
#include "ui/console/num_edit.h"
#include "ui/editors/dynamics_view.h"
#include "ui/editors/in_data_dlg.h"
#include "ui/editors/out_data_dlg.h"
#include "ui/widgets/bit_button.h"
#include "ui/widgets/bitmap_slider.h"
#include "ui/widgets/com_height_box.h"

namespace zorvan::test {

// This fixture builds on ConsoleTest and attaches the console windows. It finds panel controls by
// their decimal object names, edits records under the image lock, links strips, and drives widgets
// with real mouse and key events.
class PanelTest : public ConsoleTest {
 public:
  void SetUp() override {
    ConsoleTest::SetUp();
    // The windows are attached after the base SetUp, so app_ and dlg_ already exist. In TearDown
    // they are released before the base tears those down.
    windows_ = AttachWindows(*app_, *dlg_);
  }
  void TearDown() override {
    windows_.reset();
    ConsoleTest::TearDown();
  }

  QWidget* Panel(Region side) {
    // Panels are found by object name: "132" for the input side and "131" for any other side.
    return dlg_->findChild<QWidget*>(side == Region::kInput ? "132" : "131");
  }
  template <typename T = QWidget>
  T* In(int id) { return Find<T>(Region::kInput, id); }
  template <typename T = QWidget>
  T* Out(int id) { return Find<T>(Region::kOutput, id); }
  template <typename T = QWidget>
  T* Find(Region side, int id) {
    // A missing control records a non-fatal failure with its id and returns nullptr to the caller.
    // The test goes on.
    T* w = Panel(side)->findChild<T*>(QString::number(id));
    EXPECT_NE(w, nullptr) << "control " << id;
    return w;
  }

  // Selects a strip and shows the console.
  void Open(Region side, int n) {
    dlg_->SelectStrip(side == Region::kInput ? ChannelSelection::kInput : ChannelSelection::kOutput, n);
    ShowAndActivate();
  }
  // Writes record bytes as a file load would, then lets the console refresh.
  void SetRecord(Region side, int ch, const std::function<void(uint8_t*)>& edit) {
    {
      std::scoped_lock<std::recursive_mutex> lock(app_->state().image_lock);
      // The edit runs on the live record under the lock, and the models are rebuilt before the
      // lock is released. RefreshFromImage runs only after the lock is gone.
      edit(app_->state().image.Record(side, ch));
      app_->state().RebuildModels();
    }
    dlg_->RefreshFromImage();
  }
  void Group(Region side, std::initializer_list<int> channels, int group) {
    // The link byte is the group number plus a per-side base; for example, group 5 on input stores
    // kLinkBaseInput + 5. Nothing is refreshed here, so callers refresh afterwards, directly or
    // through SetRecord.
    std::scoped_lock<std::recursive_mutex> lock(app_->state().image_lock);
    for (int ch : channels)
      app_->state().image.SetU8(side, ch, side == Region::kInput ? in_field::kLink : out_field::kLink,
                                static_cast<uint8_t>(group + (side == Region::kInput ? kLinkBaseInput
                                                                                      : kLinkBaseOutput)));
  }

  // Types into a value field and commits with Enter.
  static void TypeInto(NumEdit* e, const QString& text) {
    // The click gives the field focus, selectAll makes the typed text replace the old value, and
    // Return commits it.
    QTest::mouseClick(e, Qt::LeftButton);
    e->selectAll();
    QTest::keyClicks(e, text);
    QTest::keyClick(e, Qt::Key_Return);
  }
  // One click on a spin's upper (+1) or lower (-1) half.
  static void SpinClick(NumSpinButton* s, int dir) {
    // y = 2 lands on the upper half for +1, and height - 3 lands on the lower half for any other
    // dir.
    QTest::mouseClick(s, Qt::LeftButton, {}, QPoint(s->width() / 2, dir > 0 ? 2 : s->height() - 3));
  }
  // Chooses a list entry with the keyboard.
  static void Choose(QComboBox* list, int index) {
    list->setFocus();
    // The last entry is reached with one End key. Any other index goes Home and then presses Down
    // index times; for example, index 2 gives Home, Down, Down. With an empty list, index -1
    // matches count - 1 and only End is sent.
    if (index == list->count() - 1) {
      QTest::keyClick(list, Qt::Key_End);
      return;
    }
    QTest::keyClick(list, Qt::Key_Home);
    for (int i = 0; i < index; ++i) QTest::keyClick(list, Qt::Key_Down);
  }
  static void ClickWidget(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center()); }

  static void Move(QWidget* w, QPoint p, Qt::MouseButtons buttons) {
    // The causing button is NoButton while buttons gives the held state. sendEvent delivers the
    // event synchronously to w alone.
    QMouseEvent e(QEvent::MouseMove, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::NoButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
  }
  // Hovers a graph handle, presses on it, drags it to height y and lets go.
  static void DragHandle(DynamicsView* view, DynHandle handle, int y) {
    const DynamicsGeometry::Curve c = view->CurrentCurve();
    QPoint at;
    // The loop takes the centre of the matching handle's box, and the last match wins. If no
    // handle matches, at stays (0, 0) and the Hot check below fails.
    for (int i = 0; i < c.handle_count; ++i)
      if (c.handles[static_cast<size_t>(i)].id == handle) {
        const Rect& b = c.handles[static_cast<size_t>(i)].box;
        at = QPoint((b.left + b.right) / 2, (b.top + b.bottom) / 2);
      }
    Move(view, at, Qt::NoButton);
    // A failed ASSERT returns only from this helper, so no press or release is sent. The calling
    // test continues unless it checks for fatal failures.
    ASSERT_EQ(view->Hot(), handle);
    QTest::mousePress(view, Qt::LeftButton, {}, at);
    Move(view, QPoint(at.x(), y), Qt::LeftButton);
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(at.x(), y));
  }

  int16_t I16(Region side, int ch, int off) { return ImageI16(side, ch, off); }
  uint8_t U8(Region side, int ch, int off) { return ImageU8(side, ch, off); }

  std::unique_ptr<ConsoleWindows> windows_;
};

}  // namespace zorvan::test
