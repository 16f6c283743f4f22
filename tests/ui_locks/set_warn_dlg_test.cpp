// The console shows the warning dialog instead of the device ID dialog or the settings while locked.
#include "ui/locks/set_warn_dlg.h"
#include "ui_locks/lock_fixture.h"

#include <QApplication>

namespace zorvan::test {
namespace {

// Polls through WaitFor until some Set_Warn_Dlg child of the console is visible. If several are
// visible it returns the last one in child order, and it returns nullptr when the wait ends with
// none shown.
Set_Warn_Dlg* ShownWarning(QWidget* console) {
  Set_Warn_Dlg* found = nullptr;
  WaitFor([&] {
    for (auto* d : console->findChildren<Set_Warn_Dlg*>())
      if (d->isVisible()) found = d;
    return found != nullptr;
  });
  return found;
}

TEST_F(LockTest, LockedDeviceIdAndSettingsShowTheWarningDialog) {
  struct Case {
    UiLanguage lang;
    int button;
    int flag;
    const char* text;
    const char* caption;
    const char* quit;
  } cases[] = {
      {UiLanguage::kEnglish, 4882, lock::kDeviceId, "\"Device\" function has been locked, please unlock!", "Warning",
       "Quit"},
      {UiLanguage::kEnglish, 4883, lock::kSetting, "\"Setting\" function has been locked, please unlock!", "Warning",
       "Quit"},
      {UiLanguage::kChinese, 4882, lock::kDeviceId, "“设备ID”功能已经锁定，请解锁,才能使用。", "警告", "退出"},
      {UiLanguage::kChinese, 4883, lock::kSetting, "“设置”功能已经锁定，请解锁,才能使用。", "警告", "退出"},
  };
  // Both hooks are replaced with counters, so a click that gets past the lock is counted rather
  // than opening the real chooser or settings window.
  int chooser = 0, settings = 0;
  dlg_->SetDeviceChooser([&](QWidget*) {
    ++chooser;
    return DeviceChoice{};
  });
  dlg_->SetWindowOpener(ConsoleWindow::kSettings, [&](QWidget*) { ++settings; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    app_->state().language = c.lang;
    // Each case sets only its own lock flag and clears it again at the end of the loop, so every
    // case starts with the other function unlocked.
    app_->state().locks.flags[c.flag] = 1;
    Click(c.button);
    Set_Warn_Dlg* warn = ShownWarning(dlg_.get());
    ASSERT_NE(warn, nullptr);
    EXPECT_TRUE(warn->isModal());
    EXPECT_EQ(warn->windowTitle(), QString::fromUtf8(c.caption));
    EXPECT_EQ(warn->findChild<QLabel*>()->text(), QString::fromUtf8(c.text));
    EXPECT_FALSE(warn->findChild<QPushButton*>("1")->isVisible());
    auto* quit = warn->findChild<QPushButton*>("2");
    EXPECT_EQ(quit->text(), QString::fromUtf8(c.quit));
    // The QPointer becomes null once the dialog object is destroyed, so the wait below checks that
    // Quit deletes the warning rather than only hiding it.
    QPointer<Set_Warn_Dlg> gone(warn);
    QTest::mouseClick(quit, Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return gone.isNull(); }));
    app_->state().locks.flags[c.flag] = 0;
  }
  // Across all four locked clicks, only the warning appears: nothing goes to messages_ and neither
  // hook runs.
  EXPECT_TRUE(messages_.empty());
  EXPECT_EQ(chooser, 0);
  EXPECT_EQ(settings, 0);

  // Unlocked, the buttons open their windows again.
  Click(4882);
  Click(4883);
  EXPECT_EQ(chooser, 1);
  EXPECT_EQ(settings, 1);
}

}  // namespace
}  // namespace zorvan::test
