// Keys that act, in the whole console against the simulated device: an accelerator, a shortcut or Enter takes
// what is being typed first; Enter presses what the user is at; Tab gets into and out of every table; the
// context menus open from the keyboard; the focus mark frames the focused control at every zoom.
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>

#include <cmath>
#include <functional>

#include "../ui_console/console_fixture.h"
#include "ui/app/accessibility.h"
#include "ui/app/console_windows.h"
#include "ui/console/console_layout.h"
#include "ui/console/num_edit.h"
#include "ui/programs/program_dlg.h"
#include "ui/programs/program_files.h"
#include "ui/reports/data_view_dlg.h"
#include "ui/settings/set_up_dlg.h"

namespace zorvan::test {
namespace {

class KeysTest : public ConsoleTest {
 protected:
  void SetUp() override {}  // each test starts the device of its edition

  void Start(Edition edition = Edition::kS) {
    DeviceServerOptions o;
    o.edition = edition;
    StartDevice(o);
    windows_ = AttachWindows(*app_, *dlg_);
    ConnectAndRead();
    ShowAndActivate();
  }
  void TearDown() override {
    program_.reset();
    windows_.reset();
    ConsoleTest::TearDown();
  }

  void Activate(QWidget* w) {
    w->show();
    QApplication::setActiveWindow(w);
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  }
  QWidget* Focus() { return QApplication::focusWidget(); }
  ProgramDlg& OpenProgramManager() {
    program_ = std::make_unique<ProgramDlg>(*app_, *dlg_, *new ProgramFiles(*app_, *dlg_), dlg_.get());
    Activate(program_.get());
    return *program_;
  }
  void Key(Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier) { QTest::keyClick(Focus(), key, mods); }

  // Runs `press`, which opens a context menu (and may block in it), and returns the menu's entries.
  QStringList MenuOpenedBy(const std::function<void()>& press) {
    QStringList entries;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu || !entries.isEmpty()) return;
      for (QAction* a : menu->actions())
        if (!a->isSeparator()) entries << (a->objectName().isEmpty() ? a->text() : a->objectName());
      menu->close();
    });
    poll.start();
    press();
    WaitFor([&] { return !entries.isEmpty() && !QApplication::activePopupWidget(); }, 5000);
    return entries;
  }

  std::unique_ptr<ConsoleWindows> windows_;
  std::unique_ptr<ProgramDlg> program_;
};

std::array<uint8_t, kNameSize> NameField(std::string_view text) {
  std::array<uint8_t, kNameSize> f{};
  TextToField(text, f.data(), kNameSize);
  return f;
}

// The accelerator fires while the cell editor still holds the typed name: the name must be taken first.
TEST_F(KeysTest, AltSInTheProgramManagerStoresTheNameBeingTyped) {
  Start();
  ProgramDlg& d = OpenProgramManager();
  auto* grid = d.findChild<QTableWidget*>("2076");
  auto* perform = d.findChild<QPushButton*>("1093");
  ASSERT_EQ(perform->shortcut().toString(), "Alt+S");
  grid->selectRow(3);
  grid->setCurrentItem(grid->item(3, 2));
  grid->editItem(grid->item(3, 2));
  auto* editor = grid->viewport()->findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(WaitFor([&] { return editor->hasFocus(); }));
  editor->selectAll();
  QTest::keyClicks(editor, "Board room");
  QTest::keySequence(editor, perform->shortcut());
  ASSERT_TRUE(WaitFor([&] { return !d.isVisible(); }, 5000));
  EXPECT_TRUE(WaitFor([&] { return server_->primary().Memory().programs.Program(3).name == NameField("Board room"); }));
  EXPECT_EQ(Control<QLineEdit>(1865)->text(), "Board room");
}

// A caption set anew loses the key Qt gave it: "Load" gets its own, and "Save" gets its own back.
TEST_F(KeysTest, LoadAndSaveEachCarryAnAcceleratorThatPressesThem) {
  Start();
  ProgramDlg& d = OpenProgramManager();
  auto* perform = d.findChild<QPushButton*>("1093");
  const struct {
    int radio;
    const char* caption;
    const char* key;
  } modes[] = {{1775, "Load", "Alt+L"}, {1776, "Save", "Alt+S"}, {1775, "Load", "Alt+L"}};
  for (const auto& m : modes) {
    d.findChild<QRadioButton*>(QString::number(m.radio))->click();
    EXPECT_EQ(perform->text(), m.caption);
    EXPECT_TRUE(WaitFor([&] { return perform->shortcut().toString() == m.key; }, 5000)) << m.caption;
    EXPECT_FALSE(AcceleratorMark(perform).isEmpty()) << m.caption;
  }
  d.findChild<QTableWidget*>("2076")->selectRow(2);
  const int reads = program_reads_;
  QTest::keySequence(&d, perform->shortcut());
  EXPECT_TRUE(WaitFor([&] { return !d.isVisible(); }, 5000));
  EXPECT_TRUE(WaitFor([&] { return program_reads_ > reads; })) << "program 2 recalled";
}

TEST_F(KeysTest, TabLeavesTheProgramListAndTheArrowsMoveWithinIt) {
  Start();
  ProgramDlg& d = OpenProgramManager();
  auto* grid = d.findChild<QTableWidget*>("2076");
  grid->setFocus(Qt::TabFocusReason);
  grid->setCurrentCell(1, 2);
  Key(Qt::Key_Down);
  EXPECT_EQ(grid->currentRow(), 2);
  EXPECT_EQ(Focus(), grid);
  Key(Qt::Key_Tab);
  EXPECT_NE(Focus(), grid);
  EXPECT_EQ(Focus()->window(), &d);
  Key(Qt::Key_Backtab);
  EXPECT_EQ(Focus(), grid);
  Key(Qt::Key_Backtab);
  EXPECT_NE(Focus(), grid);
}

TEST_F(KeysTest, TheReportTableIsReachedAndScrolledByKeyboard) {
  Start();
  DataViewDlg report(app_->state(), dlg_.get());
  report.resize(report.width(), 300);
  Activate(&report);
  auto* table = report.findChild<QTableWidget*>("1367");
  report.findChild<QPushButton*>("1368")->setFocus(Qt::TabFocusReason);
  for (int i = 0; i < 4 && Focus() != table; ++i) Key(Qt::Key_Tab);
  ASSERT_EQ(Focus(), table);
  ASSERT_GT(table->verticalScrollBar()->maximum(), 0);
  Key(Qt::Key_Down);
  Key(Qt::Key_PageDown);
  EXPECT_GT(table->verticalScrollBar()->value(), 0);
  Key(Qt::Key_End, Qt::ControlModifier);
  EXPECT_EQ(table->verticalScrollBar()->value(), table->verticalScrollBar()->maximum());
  Key(Qt::Key_Tab);
  EXPECT_NE(Focus(), table) << "Tab goes on to the buttons";
}

// A value typed and taken back with Ctrl+Z never reaches the device, even when the field is left later.
TEST_F(KeysTest, CtrlZInAFieldTakesBackWhatWasTyped) {
  Start();
  auto* gain = Control<NumEdit>(4051);
  const int16_t before = ImageI16(Region::kInput, 1, in_field::kGain);
  const QString shown = gain->text();
  gain->setFocus(Qt::TabFocusReason);
  gain->selectAll();
  QTest::keyClicks(gain, "-7");
  QTest::keyClick(gain, Qt::Key_Z, Qt::ControlModifier);
  Control(4020)->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  EXPECT_EQ(ImageI16(Region::kInput, 1, in_field::kGain), before);
  EXPECT_EQ(gain->text(), shown);
  EXPECT_TRUE(WaitFor([&] { return DeviceImage().I16(Region::kInput, 1, in_field::kGain) == before; }));
  // Redo brings the typed value back, as a step of its own.
  QTest::keyClick(dlg_.get(), Qt::Key_Y, Qt::ControlModifier);
  EXPECT_NE(ImageI16(Region::kInput, 1, in_field::kGain), before);
  EXPECT_EQ(gain->text(), "-7.0");
}

TEST_F(KeysTest, EnterInTheMatrixPanelCommitsAndKeepsTheFocusThere) {
  Start();
  dlg_->SelectStrip(ChannelSelection::kNone, 0);
  auto* field = Control<NumEdit>(4521);  // input 1 to output 2
  field->setFocus(Qt::TabFocusReason);
  field->selectAll();
  QTest::keyClicks(field, "-10");
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(ImageU8(Region::kInput, 0, in_field::kCrosspoint + 1), 100);
  ASSERT_NE(Focus(), nullptr);
  EXPECT_EQ(Focus()->objectName(), "133") << "not the connect button";
  EXPECT_TRUE(WaitFor([&] { return DeviceImage().U8(Region::kInput, 0, in_field::kCrosspoint + 1) == 100; }));
}

TEST_F(KeysTest, ShiftF10AndTheMenuKeyOpenTheConsoleMenuAndTheGraphsExports) {
  Start();
  const struct {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
  } keys[] = {{Qt::Key_F10, Qt::ShiftModifier}, {Qt::Key_Menu, Qt::NoModifier}};
  for (const auto& k : keys) {
    SCOPED_TRACE(k.key);
    Control(4020)->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(MenuOpenedBy([&] { Key(k.key, k.mods); }).contains("About CZorvan(&A)..."));
  }
  // The graph is on the Tab walk, after the action row.
  Control(4880)->setFocus(Qt::TabFocusReason);
  for (int i = 0; i < 200 && Focus()->objectName() != "1731"; ++i) Key(Qt::Key_Tab);
  ASSERT_EQ(Focus()->objectName(), "1731");
  for (const auto& k : keys) {
    SCOPED_TRACE(k.key);
    EXPECT_EQ(MenuOpenedBy([&] { Key(k.key, k.mods); }), QStringList({"exportCsv", "exportPng"}));
  }
}

// Tab to input 1's mute: the mark surrounds the mute button, whatever the zoom.
TEST_F(KeysTest, TheFocusMarkFramesTheFocusedControlAtEveryZoom) {
  Start();
  auto* keeper = dlg_->findChild<AccessibilityKeeper*>("accessibility");
  ASSERT_NE(keeper, nullptr);
  const QSize design = layout::WindowSize();
  for (qreal f : {1.0, 0.7, 0.6}) {
    SCOPED_TRACE(f);
    dlg_->resize(std::ceil(design.width() * f), std::ceil(design.height() * f));
    QApplication::processEvents();
    ASSERT_DOUBLE_EQ(dlg_->ZoomFactor(), f);
    Control(4000)->setFocus(Qt::MouseFocusReason);
    Key(Qt::Key_Tab);
    QWidget* mute = Control(4020);
    ASSERT_EQ(Focus(), mute);
    QWidget* mark = keeper->FocusMark();
    ASSERT_NE(mark, nullptr);
    EXPECT_EQ(mark->parentWidget(), mute->parentWidget());
    EXPECT_EQ(mark->geometry(), mute->geometry().adjusted(-3, -3, 3, 3));
    // With ZORVAN_UI_SHOTS set, the console is saved there for a look.
    const QString dir = qEnvironmentVariable("ZORVAN_UI_SHOTS");
    if (!dir.isEmpty()) dlg_->grab().save(QStringLiteral("%1/focus-mark-%2.png").arg(dir).arg(qRound(f * 100)));
  }
}

// Enter presses the focused button of the S settings; the dialog stays open and the name goes out.
TEST_F(KeysTest, EnterOnAFocusedSettingsButtonPressesIt) {
  Start();
  app_->state().settings_dialog_open = true;
  KYV_SetUp_Dlg d(app_->state(), app_->operations(), dlg_.get());
  Activate(&d);
  auto* name = d.findChild<QLineEdit*>("6380");
  name->setFocus(Qt::TabFocusReason);
  name->selectAll();
  QTest::keyClicks(name, "Hall 2");
  d.findChild<QPushButton*>("6383")->setFocus(Qt::TabFocusReason);
  Key(Qt::Key_Return);
  EXPECT_TRUE(d.isVisible());
  EXPECT_TRUE(WaitFor([&] {
    const auto n = server_->primary().Memory().network_name;
    return std::string(n.begin(), n.end()) == "Hall 2";
  }));
  // Enter elsewhere still closes the S dialog.
  name->setFocus(Qt::TabFocusReason);
  Key(Qt::Key_Return);
  EXPECT_FALSE(d.isVisible());
}

// The camera's Up button held by keys sends the same two frames as the mouse: its Alt key, Enter, Space.
TEST_F(KeysTest, CameraButtonsSendPressAndReleaseFromTheKeyboard) {
  Start(Edition::kJ);
  app_->state().settings_dialog_open = true;
  SetUpDlg d(app_->state(), app_->operations(), dlg_.get());
  Activate(&d);
  auto* up = d.findChild<QPushButton*>("1093");
  ASSERT_FALSE(up->shortcut().isEmpty());
  const std::vector<uint8_t> press{0xFF, 0x01, 0x00, 0x08, 0x00, 0x20, 0x29};
  const std::vector<uint8_t> release{0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01};
  auto frames_sent = [&] { return server_->primary().CameraFrames().size(); };
  const std::function<void(size_t)> ways[] = {
      [&](size_t) { QTest::keySequence(&d, up->shortcut()); },
      [&](size_t) {
        up->setFocus(Qt::TabFocusReason);
        Key(Qt::Key_Return);
      },
      [&](size_t before) {
        up->setFocus(Qt::TabFocusReason);
        QTest::keyPress(up, Qt::Key_Space);
        EXPECT_TRUE(WaitFor([&] { return frames_sent() == before + 1; })) << "the press, while held";
        QTest::keyRelease(up, Qt::Key_Space);
      },
  };
  for (size_t i = 0; i < std::size(ways); ++i) {
    SCOPED_TRACE(i);
    const size_t before = frames_sent();
    ways[i](before);
    ASSERT_TRUE(WaitFor([&] { return frames_sent() == before + 2; }));
    const auto frames = server_->primary().CameraFrames();
    EXPECT_EQ(frames[before], press);
    EXPECT_EQ(frames[before + 1], release);
  }
}

}  // namespace
}  // namespace zorvan::test
