// Every window as assistive technology reads it through Qt's accessibility interfaces: no control a user
// can work without a name, the faders', spins' and meters' values readable and settable, a sensible Tab
// order with a visible focus mark, and accelerators on dialog buttons.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../ui_console/console_fixture.h"
#include "core/operations/locks.h"
#include "core/protocol/console_state.h"
#include "ui/app/accessibility.h"
#include "ui/app/console_windows.h"
#include "ui/app/manual_window.h"
#include "ui/console/num_edit.h"
#include "ui/links/connect_dlg.h"
#include "ui/links/device_dlg.h"
#include "ui/locks/lock_chain.h"
#include "ui/locks/lock_step_dlg.h"
#include "ui/settings/dev_set_cap.h"
#include "ui/widgets/bit_button.h"
#include "ui/widgets/bitmap_slider.h"
#include "ui/widgets/slamp.h"

namespace zorvan::test {
namespace {

bool Interactive(QAccessible::Role r) {
  switch (r) {
    case QAccessible::Button:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::Slider:
    case QAccessible::SpinBox:
    case QAccessible::EditableText:
    case QAccessible::ProgressBar:
    case QAccessible::Chart:
    case QAccessible::Table:
      return true;
    default:
      return false;
  }
}

// Path of resource numbers down to the control, for the failure message.
std::string Where(QAccessibleInterface* iface) {
  std::string out;
  for (QObject* o = iface->object(); o; o = o->parent())
    if (!o->objectName().isEmpty()) out = o->objectName().toStdString() + (out.empty() ? "" : "/" + out);
  return out + " (" + (iface->object() ? iface->object()->metaObject()->className() : "?") + ")";
}

void CollectUnnamed(QAccessibleInterface* iface, std::vector<std::string>& out, int depth = 0) {
  if (!iface || !iface->isValid() || depth > 30) return;
  if (iface->state().invisible) return;
  if (Interactive(iface->role()) && iface->text(QAccessible::Name).trimmed().isEmpty()) out.push_back(Where(iface));
  // Cells of tables and lists carry their own texts.
  if (iface->role() == QAccessible::Table || iface->role() == QAccessible::List) return;
  for (int i = 0; i < iface->childCount(); ++i) CollectUnnamed(iface->child(i), out, depth + 1);
}

std::vector<std::string> Unnamed(QWidget* window) {
  std::vector<std::string> out;
  CollectUnnamed(QAccessible::queryAccessibleInterface(window), out);
  return out;
}

// What a screen reader makes of one window: two controls the keyboard reaches under one name, a list
// named by its entry, a toggle that does not say it keeps a state.
QString Heard(const QString& name) { return name.simplified().toCaseFolded(); }

void CollectUntruths(QAccessibleInterface* iface, std::map<QString, std::string>& focusable,
                     std::vector<std::string>& out, int depth = 0) {
  if (!iface || !iface->isValid() || depth > 30) return;
  const QAccessible::State state = iface->state();
  if (state.invisible) return;
  const QString name = iface->text(QAccessible::Name);
  if (state.focusable && !name.trimmed().isEmpty()) {
    const auto [first, fresh] = focusable.emplace(Heard(name), Where(iface));
    if (!fresh) out.push_back("\"" + name.toStdString() + "\" twice: " + first->second + " and " + Where(iface));
  }
  const QAccessible::Role role = iface->role();
  if (role == QAccessible::ComboBox) {
    if (name.trimmed().isEmpty() || Heard(name) == Heard(iface->text(QAccessible::Value)))
      out.push_back("list named by its entry \"" + name.toStdString() + "\": " + Where(iface));
    return;  // its pop-up and typing field are parts of it
  }
  if (auto* b = qobject_cast<QAbstractButton*>(iface->object())) {
    const auto* picture = qobject_cast<BitButton*>(b);
    const bool toggle = picture ? picture->HasCheckedLook() : b->isCheckable();
    const bool says_so = role == QAccessible::CheckBox || role == QAccessible::RadioButton ||
                         (role == QAccessible::Button && state.checkable);
    if (toggle && !(says_so && state.checkable)) out.push_back("toggle read as a push button: " + Where(iface));
  }
  if (role == QAccessible::Table || role == QAccessible::List) return;
  for (int i = 0; i < iface->childCount(); ++i) CollectUntruths(iface->child(i), focusable, out, depth + 1);
}

std::vector<std::string> Untruths(QWidget* window) {
  std::map<QString, std::string> focusable;
  std::vector<std::string> out;
  CollectUntruths(QAccessible::queryAccessibleInterface(window), focusable, out);
  return out;
}

std::string Join(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += "\n  " + x;
  return s;
}

class A11yTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    windows_ = AttachWindows(*app_, *dlg_);
  }
  void TearDown() override {
    windows_.reset();
    ConsoleTest::TearDown();
  }
  void SetLanguage(UiLanguage lang) {
    app_->state().language = lang;
    dlg_->ApplyLanguage();
  }
  // Runs `open`, which shows a modal window (and may block in it), checks that window, then closes it.
  void WithModal(const std::function<void()>& open, const std::function<void(QWidget*)>& check) {
    bool seen = false;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QWidget* w = QApplication::activeModalWidget();
      if (seen || !w || !w->isVisible()) return;
      seen = true;
      check(w);
      if (auto* d = qobject_cast<QDialog*>(w))
        d->reject();
      else
        w->close();
    });
    poll.start();
    open();
    EXPECT_TRUE(WaitFor([&] { return seen && !QApplication::activeModalWidget(); }, 10000));
  }
  QAccessibleValueInterface* Value(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->valueInterface() : nullptr;
  }

  std::unique_ptr<ConsoleWindows> windows_;
};

TEST_F(A11yTest, EveryControlOfTheConsoleAndItsPanelsIsNamedInBothLanguages) {
  ShowAndActivate();
  for (UiLanguage lang : {UiLanguage::kEnglish, UiLanguage::kChinese}) {
    SetLanguage(lang);
    for (int view = 0; view < 3; ++view) {
      SCOPED_TRACE(testing::Message() << "language " << static_cast<int>(lang) << " view " << view);
      if (view == 0) dlg_->SelectStrip(ChannelSelection::kInput, 2);
      if (view == 1) dlg_->SelectStrip(ChannelSelection::kOutput, 1);
      if (view == 2) dlg_->SelectStrip(ChannelSelection::kNone, 0);
      const auto unnamed = Unnamed(dlg_.get());
      EXPECT_TRUE(unnamed.empty()) << unnamed.size() << " unnamed:" << Join(unnamed);
    }
  }
  // Names follow the table, in the console's language.
  struct Case {
    int id;
    const char* en;
    const char* zh;
  } cases[] = {{4042, "Input 3 gain fader, dB", "输入3 增益推子, dB"},
               {4052, "Input 3 gain, dB", "输入3 增益, dB"},
               {4091, "Output 2 on", "输出2 开启"},
               {4952, "Input 3 level", "输入3 电平"},
               {4783, "Input 3 to output 4", "输入3 到 输出4"}};
  for (const Case& c : cases) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(Control(c.id));
    ASSERT_NE(iface, nullptr);
    SetLanguage(UiLanguage::kEnglish);
    EXPECT_EQ(iface->text(QAccessible::Name), QString::fromUtf8(c.en));
    EXPECT_FALSE(iface->text(QAccessible::Description).isEmpty()) << c.id;
    SetLanguage(UiLanguage::kChinese);
    EXPECT_EQ(iface->text(QAccessible::Name), QString::fromUtf8(c.zh));
  }
}

TEST_F(A11yTest, EveryWindowOpenedFromTheConsoleIsNamedInBothLanguages) {
  ShowAndActivate();
  for (UiLanguage lang : {UiLanguage::kEnglish, UiLanguage::kChinese}) {
    SetLanguage(lang);
    for (const char* name : {"program", "settings", "report", "help:0", "lock", "lock:data"}) {
      SCOPED_TRACE(testing::Message() << name << " language " << static_cast<int>(lang));
      WithModal([&] { ASSERT_TRUE(OpenNamedWindow(*app_, *dlg_, name)); },
                [&](QWidget* w) {
                  const auto unnamed = Unnamed(w);
                  EXPECT_TRUE(unnamed.empty()) << unnamed.size() << " unnamed:" << Join(unnamed);
                });
    }
    // Every step of the password chain, as the chain builds it.
    for (LockStage stage : {LockStage::kNoPWLock, LockStage::kSetPW, LockStage::kSetPWError, LockStage::kInPutPW,
                            LockStage::kInputPWError, LockStage::kMDLock, LockStage::kMDPW, LockStage::kMDOK,
                            LockStage::kMDPWError, LockStage::kClearPW, LockStage::kClearPWOK}) {
      const LockStep* step = LockStepOf(stage);
      ASSERT_NE(step, nullptr);
      LockStepDlg d(*step, app_->state(), app_->operations(), dlg_.get());
      d.show();
      const auto unnamed = Unnamed(&d);
      EXPECT_TRUE(unnamed.empty()) << "step " << step->id << ": " << Join(unnamed);
    }
  }
}

TEST_F(A11yTest, TheConnectionDialogsAndTheJEditionSettingsAreNamedToo) {
  for (UiLanguage lang : {UiLanguage::kEnglish, UiLanguage::kChinese}) {
    SCOPED_TRACE(static_cast<int>(lang));
    SetLanguage(lang);
    ConnectDlg connect(app_->state(), &app_->operations(), {}, dlg_.get());
    connect.show();
    auto unnamed = Unnamed(&connect);
    EXPECT_TRUE(unnamed.empty()) << "connection:" << Join(unnamed);
    DeviceDlg device(app_->state(), dlg_.get());
    device.show();
    unnamed = Unnamed(&device);
    EXPECT_TRUE(unnamed.empty()) << "device ID:" << Join(unnamed);
  }
  windows_.reset();
  DeviceServerOptions j;
  j.edition = Edition::kJ;
  StartDevice(j);
  windows_ = AttachWindows(*app_, *dlg_);
  ShowAndActivate();
  for (UiLanguage lang : {UiLanguage::kEnglish, UiLanguage::kChinese}) {
    SCOPED_TRACE(static_cast<int>(lang));
    SetLanguage(lang);
    WithModal([&] { ASSERT_TRUE(OpenNamedWindow(*app_, *dlg_, "settings")); },
              [&](QWidget* w) {
                const auto unnamed = Unnamed(w);
                EXPECT_TRUE(unnamed.empty()) << unnamed.size() << " unnamed:" << Join(unnamed);
              });
  }
}

// Every window as the accessibility bus shows it, reached as `--open` reaches it, in both languages and
// both editions.
TEST_F(A11yTest, EveryWindowTellsAScreenReaderTheTruth) {
  auto check = [](QWidget* w, const std::string& which) {
    const auto untruths = Untruths(w);
    EXPECT_TRUE(untruths.empty()) << which << ": " << untruths.size() << Join(untruths);
  };
  std::vector<std::string> names = {"program", "settings", "report", "lock", "lock:data"};
  for (int topic = 0; topic < kSettingsHelpTopics; ++topic) names.push_back("help:" + std::to_string(topic));
  for (int s = static_cast<int>(LockStage::kNoPWLock); s < static_cast<int>(LockStage::kLockData); ++s)
    names.push_back("lock:" + std::to_string(LockStepOf(static_cast<LockStage>(s))->id));
  for (Edition edition : {Edition::kS, Edition::kJ}) {
    if (edition == Edition::kJ) {
      windows_.reset();
      DeviceServerOptions j;
      j.edition = Edition::kJ;
      StartDevice(j);
      windows_ = AttachWindows(*app_, *dlg_);
      names = {"settings"};
    }
    ShowAndActivate();
    EXPECT_EQ(QAccessible::queryAccessibleInterface(dlg_.get())->role(), QAccessible::Window);
    for (UiLanguage lang : {UiLanguage::kEnglish, UiLanguage::kChinese}) {
      SetLanguage(lang);
      const std::string in = std::string(lang == UiLanguage::kEnglish ? " en" : " zh");
      for (auto [kind, n] : {std::pair{ChannelSelection::kInput, 2}, std::pair{ChannelSelection::kOutput, 1},
                             std::pair{ChannelSelection::kNone, 0}}) {
        dlg_->SelectStrip(kind, n);
        check(dlg_.get(), "console, view " + std::to_string(static_cast<int>(kind)) + in);
        if (kind != ChannelSelection::kInput) continue;
        // A list is heard by the name the table gives it, its entry as its value.
        auto* type = dlg_->findChild<QComboBox*>("4370");
        ASSERT_NE(type, nullptr);
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(type);
        EXPECT_EQ(list->text(QAccessible::Name),
                  QString::fromUtf8(lang == UiLanguage::kEnglish ? "EQ 1 type" : "均衡1 类型"));
        EXPECT_EQ(list->text(QAccessible::Value), type->currentText());
      }
      for (const std::string& name : names)
        WithModal([&] { ASSERT_TRUE(OpenNamedWindow(*app_, *dlg_, name)); },
                  [&](QWidget* w) { check(w, name + in); });
      if (edition == Edition::kJ) continue;
      // The manual is no dialog: it stays open beside the console when there is one to show.
      if (OpenNamedWindow(*app_, *dlg_, "manual"))
        if (auto* manual = dlg_->findChild<ManualWindow*>(); manual && manual->isVisible()) {
          check(manual, "manual" + in);
          manual->close();
        }
      ConnectDlg connect(app_->state(), &app_->operations(), {}, dlg_.get());
      connect.show();
      check(&connect, "connection" + in);
      DeviceDlg device(app_->state(), dlg_.get());
      device.show();
      check(&device, "device ID" + in);
    }
  }
}

TEST_F(A11yTest, FadersSpinsAndMetersReadAndSetTheirValues) {
  dlg_->SelectStrip(ChannelSelection::kInput, 2);
  ShowAndActivate();
  // The strip fader reads and takes decibels, as its field shows them; setting it writes the gain and moves
  // the field and the spin, as a drag does.
  auto* fader = Control<BitmapSlider>(4042);
  QAccessibleValueInterface* v = Value(fader);
  ASSERT_NE(v, nullptr);
  EXPECT_DOUBLE_EQ(v->minimumValue().toDouble(), -30.0);
  EXPECT_DOUBLE_EQ(v->maximumValue().toDouble(), 12.0);
  EXPECT_DOUBLE_EQ(v->minimumStepSize().toDouble(), 0.1);
  v->setCurrentValue(-5.0);
  EXPECT_EQ(ImageI16(Region::kInput, 2, in_field::kGain), 250);
  EXPECT_EQ(Control<NumSpinButton>(4842)->GetPos(), 250);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(fader)->text(QAccessible::Value), "-5.0");
  EXPECT_DOUBLE_EQ(v->currentValue().toDouble(), -5.0);
  v->setCurrentValue(-4.96);  // between two steps: the nearest one the field can show
  EXPECT_EQ(ImageI16(Region::kInput, 2, in_field::kGain), 250);
  v->setCurrentValue(5000);  // beyond the top: the top
  EXPECT_EQ(ImageI16(Region::kInput, 2, in_field::kGain), 420);
  v->setCurrentValue(QString("loud"));  // no number: nothing changes
  EXPECT_EQ(ImageI16(Region::kInput, 2, in_field::kGain), 420);

  // The spin beside it.
  auto* spin = Control<NumSpinButton>(4842);
  QAccessibleValueInterface* sv = Value(spin);
  ASSERT_NE(sv, nullptr);
  sv->setCurrentValue(1.0);
  EXPECT_EQ(ImageI16(Region::kInput, 2, in_field::kGain), 310);
  EXPECT_EQ(fader->GetPos(), 310);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(spin)->text(QAccessible::Value), "1.0");
  QAccessibleInterface* si = QAccessible::queryAccessibleInterface(spin);
  si->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
  EXPECT_EQ(ImageI16(Region::kInput, 2, in_field::kGain), 311);
  EXPECT_DOUBLE_EQ(sv->currentValue().toDouble(), 1.1);

  // A panel's band gain and the master section the same way.
  QWidget* panel = dlg_->findChild<QWidget*>("132");
  ASSERT_NE(panel, nullptr);
  auto* band = panel->findChild<BitmapSlider*>("4871");
  ASSERT_NE(band, nullptr);
  Value(band)->setCurrentValue(3.0);
  EXPECT_EQ(panel->findChild<NumEdit*>("4321")->text(), "3.0");
  EXPECT_EQ(band->GetPos(), 430);
  Value(Control<BitmapSlider>(1730))->setCurrentValue(-10.0);
  EXPECT_EQ(ImageI16(Region::kInput, 0, in_field::kMaster), 500);
  EXPECT_EQ(Control<NumEdit>(1726)->text(), "-10.0");

  // A locked gain cannot be set through the interface either.
  {
    std::scoped_lock<std::recursive_mutex> lock(app_->state().image_lock);
    app_->state().locks.flags[lock::kInputGain] = 1;
  }
  dlg_->ApplyFunctionLocks();
  v->setCurrentValue(-20.0);
  sv->setCurrentValue(-20.0);
  EXPECT_EQ(ImageI16(Region::kInput, 2, in_field::kGain), 311);

  // Meters read the lamps that are lit, of eight.
  ConnectAndRead();
  ASSERT_TRUE(WaitFor([&] { return meter_updates_ > 2; }));
  QAccessibleValueInterface* meter = Value(Control<SLamp>(4950));
  ASSERT_NE(meter, nullptr);
  EXPECT_EQ(meter->maximumValue().toInt(), 8);
  EXPECT_GE(meter->currentValue().toInt(), 0);
  EXPECT_LE(meter->currentValue().toInt(), 8);
}

// A live channel's button reads "on, checked"; toggling it through the interface mutes the channel on the
// device, and the button then reads "on, not checked".
TEST_F(A11yTest, ChannelButtonsAreNamedForWhatCheckedMeans) {
  ShowAndActivate();
  ConnectAndRead();
  struct Case {
    int id;
    Region side;
    int ch;
    const char* en;
    const char* zh;
  } cases[] = {{4022, Region::kInput, 2, "Input 3 on", "输入3 开启"}, {4091, Region::kOutput, 1, "Output 2 on", "输出2 开启"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.en);
    const int on_byte = c.side == Region::kInput ? in_field::kOn : out_field::kOn;
    auto on_device = [&] { return DeviceImage().U8(c.side, c.ch, on_byte) != 0; };
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(Control(c.id));
    ASSERT_NE(iface, nullptr);
    SetLanguage(UiLanguage::kChinese);
    EXPECT_EQ(iface->text(QAccessible::Name), QString::fromUtf8(c.zh));
    SetLanguage(UiLanguage::kEnglish);
    EXPECT_EQ(iface->text(QAccessible::Name), QString::fromUtf8(c.en));
    EXPECT_EQ(iface->role(), QAccessible::CheckBox);
    EXPECT_TRUE(iface->state().checkable);
    for (int toggle = 0; toggle < 2; ++toggle) {
      EXPECT_EQ(iface->state().checked, on_device());
      const bool was = on_device();
      iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
      ASSERT_TRUE(WaitFor([&] { return on_device() != was; })) << "toggle " << toggle;
      EXPECT_EQ(iface->state().checked, !was);
    }
  }
}

// Each unit a value control shows: the number set through the interface is the one the field shows
// afterwards, and the one the device then holds.
TEST_F(A11yTest, ValueSpinsTakeTheUnitTheirFieldShows) {
  ShowAndActivate();
  ConnectAndRead();
  dlg_->SelectStrip(ChannelSelection::kInput, 2);
  constexpr int kBand3Freq = in_field::kEq + 8 * 2 + eq_field::kFreq;
  struct Case {
    int spin;
    double lo, hi;  // the range in the unit
    double set;
    const char* shown;
    int offset;  // where input 3's record holds it
    int raw;
  } cases[] = {
      {4332, 20, 20000, 1000, "1000", kBand3Freq, 1000},                    // Hz
      {4407, 0, 1000, 2.5, "2.500", in_field::kDelay, 120},                 // ms, in 1/48 ms below 10 ms
      {4407, 0, 1000, 250.2, "250", in_field::kDelay, 720},                 // whole ms above
      {4360 + 2, -40, 20, -12.5, "-12.5", in_field::kEq + 8 * 2 + eq_field::kGain, 275},  // dB
  };
  QWidget* panel = dlg_->findChild<QWidget*>("132");
  ASSERT_NE(panel, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spin);
    auto* spin = panel->findChild<NumSpinButton*>(QString::number(c.spin));
    ASSERT_NE(spin, nullptr);
    QAccessibleValueInterface* v = Value(spin);
    ASSERT_NE(v, nullptr);
    EXPECT_DOUBLE_EQ(v->minimumValue().toDouble(), c.lo);
    EXPECT_DOUBLE_EQ(v->maximumValue().toDouble(), c.hi);
    v->setCurrentValue(c.set);
    EXPECT_EQ(spin->Buddy()->text(), c.shown);
    EXPECT_DOUBLE_EQ(v->currentValue().toDouble(), std::stod(c.shown));
    EXPECT_EQ(ImageI16(Region::kInput, 2, c.offset), c.raw);
    EXPECT_TRUE(WaitFor([&] { return DeviceImage().I16(Region::kInput, 2, c.offset) == c.raw; }));
  }
  // Ratios above 2.0:1 come in half steps only: 2.3:1 is 2.5:1 or 2.0:1, never a ratio the device lacks.
  auto* ratio = panel->findChild<NumSpinButton*>("1873");
  ASSERT_NE(ratio, nullptr);
  Value(ratio)->setCurrentValue(2.6);
  EXPECT_EQ(ratio->Buddy()->text(), "2.5:1");
  EXPECT_EQ(ImageI16(Region::kInput, 2, in_field::kCompRatio) & 0xff, 16);

  // The settings' input thresholds in dBu.
  WithModal([&] { ASSERT_TRUE(OpenNamedWindow(*app_, *dlg_, "settings")); },
            [&](QWidget* w) {
              // Input A's, in the settings of either edition.
              auto* threshold = w->findChild<NumSpinButton*>(w->objectName() == "220" ? "2590" : "6370");
              ASSERT_NE(threshold, nullptr);
              QAccessibleValueInterface* v = Value(threshold);
              v->setCurrentValue(-38.0);
              EXPECT_EQ(threshold->GetPos(), 820);
              EXPECT_EQ(threshold->Buddy()->text(), "-38.0dBu");
              EXPECT_DOUBLE_EQ(v->currentValue().toDouble(), -38.0);
            });
}

TEST_F(A11yTest, TabWalksTheStripsInOrderWithAVisibleFocusMark) {
  ShowAndActivate();
  auto* keeper = dlg_->findChild<AccessibilityKeeper*>("accessibility");
  ASSERT_NE(keeper, nullptr);
  Control(4000)->setFocus(Qt::MouseFocusReason);
  EXPECT_EQ(keeper->FocusMark(), nullptr) << "no mark for a click";
  // Input 1's strip from its select button, then input 2's.
  const int expected[] = {4020, 4030, 4040, 4050, 4060, 4070, 4001, 4021};
  for (int id : expected) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), QString::number(id));
    QWidget* mark = keeper->FocusMark();
    ASSERT_NE(mark, nullptr);
    EXPECT_TRUE(mark->geometry().contains(QApplication::focusWidget()->geometry())) << id;
  }
  // After input 8's name, the action row.
  Control(4077)->setFocus(Qt::TabFocusReason);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "4880");
  // Back again.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(QApplication::focusWidget()->objectName(), "4077");
  // A focused fader moves with the arrow keys.
  auto* fader = Control<BitmapSlider>(4040);
  fader->setFocus(Qt::TabFocusReason);
  const int16_t gain = ImageI16(Region::kInput, 0, 12);
  QTest::keyClick(fader, Qt::Key_Up);
  EXPECT_EQ(ImageI16(Region::kInput, 0, 12), gain + 1);
}

TEST_F(A11yTest, DialogButtonsCarryAcceleratorsThatPressThem) {
  ShowAndActivate();
  struct Case {
    UiLanguage lang;
    const char* exit_key;
  } cases[] = {{UiLanguage::kEnglish, "Alt+E"}, {UiLanguage::kChinese, "Alt+2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exit_key);
    SetLanguage(c.lang);
    LockStepDlg d(*LockStepOf(LockStage::kSetPWError), app_->state(), app_->operations(), dlg_.get());
    d.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&d));
    auto* exit = d.findChild<QPushButton*>("2");
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->shortcut().toString(), c.exit_key);
    // Shown on the button: its letter underlined, or the key beside a caption without that letter.
    const QRect mark = AcceleratorMark(exit);
    ASSERT_FALSE(mark.isEmpty());
    EXPECT_TRUE(exit->rect().contains(mark));
    const QImage face = exit->grab().toImage();
    auto grey = [&](const QRect& r) {
      const QRect px = QRectF(QPointF(r.topLeft()) * face.devicePixelRatio(), QSizeF(r.size()) * face.devicePixelRatio()).toRect();
      double sum = 0;
      for (int y = px.top(); y <= px.bottom(); ++y)
        for (int x = px.left(); x <= px.right(); ++x) sum += qGray(face.pixel(x, y));
      return sum / std::max(1, px.width() * px.height());
    };
    // Against the same patch of the button's face at its left edge, where nothing is written.
    EXPECT_GT(std::abs(grey(mark) - grey(QRect(QPoint(3, mark.y()), mark.size()))), 40.0) << "not drawn";
    // The two buttons never share a key.
    EXPECT_NE(d.findChild<QPushButton*>("1")->shortcut(), exit->shortcut());
    int result = -1;
    QObject::connect(&d, &QDialog::finished, [&](int r) { result = r; });
    QApplication::setActiveWindow(&d);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&d));
    QTest::keySequence(&d, exit->shortcut());
    EXPECT_TRUE(WaitFor([&] { return result == LockStepDlg::kExit; }));
  }
}

// A desktop theme with dark text must not reach the lock dialogs' texts on their dark face.
TEST_F(A11yTest, LockDialogTextsStayBrightUnderADesktopThemeWithDarkText) {
  const QPalette before = QApplication::palette();
  QPalette theme = before;
  theme.setColor(QPalette::WindowText, QColor(70, 70, 70));
  QApplication::setPalette(theme);
  ShowAndActivate();
  LockChain* chain = LockChainOf(*dlg_);
  ASSERT_NE(chain, nullptr);
  auto bright = [](QWidget* w) { return w && w->palette().color(QPalette::WindowText).lightness() > 180; };
  chain->Start();
  ASSERT_TRUE(WaitFor([&] { return chain->Current() && chain->Current()->isVisible(); }));
  EXPECT_TRUE(bright(chain->Current()->findChild<QLabel*>("1442")));
  chain->Current()->reject();
  chain->StartFreely();
  ASSERT_TRUE(WaitFor([&] { return chain->Current() && chain->Current()->objectName() == "113"; }));
  for (const char* id : {"5065", "1503"}) EXPECT_TRUE(bright(chain->Current()->findChild<QLabel*>(id))) << id;
  chain->Current()->reject();
  QApplication::setPalette(before);
}

// The hint beside a password entry shows whole in both languages.
TEST_F(A11yTest, PasswordHintsAreNotCut) {
  for (UiLanguage lang : {UiLanguage::kEnglish, UiLanguage::kChinese})
    for (LockStage stage : {LockStage::kSetPW, LockStage::kInPutPW, LockStage::kMDPW}) {
      app_->state().language = lang;
      LockStepDlg d(*LockStepOf(stage), app_->state(), app_->operations(), dlg_.get());
      for (QLabel* l : d.findChildren<QLabel*>()) {
        SCOPED_TRACE(l->text().toStdString());
        if (l->wordWrap()) continue;
        EXPECT_LE(l->fontMetrics().horizontalAdvance(l->text()), l->width());
        EXPECT_LE(l->geometry().right(), d.width());
      }
    }
}

}  // namespace
}  // namespace zorvan::test
