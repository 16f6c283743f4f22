// The main console as a new user meets it: entries that do not parse, names that fit, Qt's own texts in
// the console language, held spin arrows.
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>

#include <QRadioButton>

#include "ui/console/num_edit.h"
#include "ui/links/connect_dlg.h"
#include "ui/links/device_dlg.h"
#include "ui/widgets/bit_button.h"
#include "core/comma_locale.h"
#include "ui_console/console_fixture.h"

namespace zorvan::test {
namespace {

using FirstUseTest = ConsoleTest;

// Found on the master field: "OFF" typed over OFF (the letters are dropped) once set 0.0 dB on the live
// device. Nothing that does not parse changes a value now, on the master or on a strip's gain.
TEST_F(FirstUseTest, UnparsableEntryLeavesTheValue) {
  ShowAndActivate();
  ConnectAndRead();
  Click(1725);  // master off
  ASSERT_EQ(ImageI16(Region::kInput, 0, in_field::kMaster), 0);
  struct Case {
    int field;
    int offset;  // in input 2's record
    const char* typed;
  };
  const Case cases[] = {
      {1726, in_field::kMaster, "OFF"}, {1726, in_field::kMaster, ""}, {1726, in_field::kMaster, "-"},
      {4051, in_field::kGain, "abc"},   {4051, in_field::kGain, "--5"}, {4051, in_field::kGain, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.field << " '" << c.typed << "'");
    auto* field = Control<NumEdit>(c.field);
    const int before = ImageI16(Region::kInput, 1, c.offset);
    const QString shown = field->text();
    QTest::mouseClick(field, Qt::LeftButton);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, c.typed);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(ImageI16(Region::kInput, 1, c.offset), before);
    EXPECT_EQ(field->text(), shown);
  }
  // Nothing went to the device either: its master is still off.
  QTest::qWait(100);
  EXPECT_EQ(DeviceImage().I16(Region::kInput, 0, in_field::kMaster), 0);
  EXPECT_EQ(Control<BitButton>(1725)->GetCheck(), 0);
}

// An eight-letter name shows whole, from its first letter, in every input strip and both languages: the
// field looks the same with the cursor at its start and at its end (it never scrolls).
TEST_F(FirstUseTest, EightLetterNamesFitEveryInputStrip) {
  for (UiLanguage lang : {UiLanguage::kEnglish, UiLanguage::kChinese}) {
    if (app_->state().language != lang) dlg_->ToggleLanguage();
    for (int n = 0; n < kChannels; ++n)
      for (const char* name : {"Delegate", "Chairman", "WIRELESS"}) {
        SCOPED_TRACE(testing::Message() << "input " << n + 1 << " " << name);
        auto* field = Control<QLineEdit>(4070 + n);
        field->setText(name);
        field->setCursorPosition(0);
        const QImage start = field->grab().toImage();
        field->setCursorPosition(8);
        const QImage end = field->grab().toImage();
        EXPECT_TRUE(start == end) << "the name scrolls";
      }
  }
}

TEST_F(FirstUseTest, QtStandardButtonsFollowTheConsoleLanguage) {
  const auto texts = [] {
    QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    return std::pair{box.button(QDialogButtonBox::Ok)->text(), box.button(QDialogButtonBox::Cancel)->text()};
  };
  ASSERT_EQ(app_->state().language, UiLanguage::kEnglish);
  EXPECT_EQ(texts().first, "OK");
  dlg_->ToggleLanguage();
  EXPECT_EQ(texts().first, QString::fromUtf8("确定"));
  EXPECT_EQ(texts().second, QString::fromUtf8("取消"));
  dlg_->ToggleLanguage();
  EXPECT_EQ(texts().second, "Cancel");
}

// The device-ID dialog's choices read whole in both languages, and the connection dialog shows an example
// address while its address field is empty.
TEST_F(FirstUseTest, LinkDialogsExplainThemselves) {
  for (UiLanguage lang : {UiLanguage::kEnglish, UiLanguage::kChinese}) {
    if (app_->state().language != lang) dlg_->ToggleLanguage();
    DeviceDlg device(app_->state(), dlg_.get());
    for (const char* id : {"1775", "1776"}) {
      auto* radio = device.findChild<QRadioButton*>(id);
      ASSERT_NE(radio, nullptr);
      EXPECT_LE(radio->sizeHint().width(), radio->width()) << radio->text().toStdString();
    }
    ConnectDlgOptions options;
    ConnectDlg connect(app_->state(), &app_->operations(), options, dlg_.get());
    auto* address = connect.findChild<QLineEdit*>("1882");
    ASSERT_NE(address, nullptr);
    EXPECT_TRUE(address->text().isEmpty());
    EXPECT_TRUE(address->placeholderText().contains("192.168.1.100[:8899]"));
    EXPECT_LE(address->fontMetrics().horizontalAdvance(address->placeholderText()), address->width() - 6);
  }
}

// Qt sets the C library's locale from the environment: under a decimal-comma locale every field showed
// "0,0", and a typed comma was dropped, so "2,5" sent +12.0 dB (25, limited) and "0,5" sent +5.0 dB.
TEST_F(FirstUseTest, ATypedDecimalCommaReachesTheDeviceAsMeant) {
  test::CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no decimal-comma locale here (scripts/setup.sh generates de_DE.UTF-8)";
  ShowAndActivate();
  ConnectAndRead();
  auto* field = Control<NumEdit>(4051);
  EXPECT_FALSE(field->text().contains(',')) << field->text().toStdString();
  struct Case {
    const char* typed;
    int code;  // gain: code x 0.1 - 30
  } cases[] = {{"2,5", 325}, {"0,5", 305}, {"-3,5", 265}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    QTest::mouseClick(field, Qt::LeftButton);
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, c.typed);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(ImageI16(Region::kInput, 1, in_field::kGain), c.code);
    EXPECT_TRUE(field->text().startsWith(QString(c.typed).replace(',', '.'))) << field->text().toStdString();
    EXPECT_TRUE(WaitFor([&] { return DeviceImage().I16(Region::kInput, 1, in_field::kGain) == c.code; }, 20000));
  }
}

// Held, the arrow runs the value ever faster, but the owner (who writes the block to the device each time)
// is told at most every 400 ms, plus once at the release.
TEST(HeldSpin, TellsTheOwnerAtMostEvery400Ms) {
  QWidget window;
  auto* edit = new NumEdit(&window);
  auto* spin = new NumSpinButton(&window);
  spin->setGeometry(100, 0, 16, 24);
  spin->SetBuddy(edit);
  edit->SetKind(kNumLevel);
  edit->SetScale(0.1);
  edit->SetOffset(30);
  spin->SetRange(0, 420);
  spin->SetPos(0);
  int told = 0;
  QObject::connect(spin, &NumSpinButton::changed, [&] { ++told; });
  window.show();
  QElapsedTimer held;
  QTest::mousePress(spin, Qt::LeftButton, {}, QPoint(8, 4));
  held.start();
  QTest::qWait(2000);
  const qint64 ms = held.elapsed();
  QTest::mouseRelease(spin, Qt::LeftButton, {}, QPoint(8, 4));
  const int steps = spin->GetPos();
  // A loaded machine may deliver fewer ticks, never more: the bound holds however slow the run.
  EXPECT_LE(told, ms / NumSpin::kRepeatMs + 1) << "held " << ms << " ms, " << steps << " steps";
  EXPECT_GE(told, 1);
  EXPECT_GT(steps, 1) << "the value ran while held";
}

// A held arrow keeps the first step and the 400 ms first repeat, then speeds up: a gain's 420 steps are
// crossed in seconds.
TEST(HeldSpin, CrossesAGainRangeInSeconds) {
  EXPECT_EQ(NumSpin::kRepeatMs, 400);
  EXPECT_EQ(NumSpin::RepeatSteps(0), 1);
  int steps = 1;  // the press
  int ms = NumSpin::kRepeatMs;
  for (int n = 0; steps < 420; ++n) {
    steps += NumSpin::RepeatSteps(n);
    ms += NumSpin::kFastRepeatMs;
  }
  EXPECT_LE(ms, 5000);
  // Fine steps first: the first half second moves one step at a time.
  for (int n = 0; n * NumSpin::kFastRepeatMs < 500; ++n) EXPECT_EQ(NumSpin::RepeatSteps(n), 1) << n;
}

}  // namespace
}  // namespace zorvan::test
