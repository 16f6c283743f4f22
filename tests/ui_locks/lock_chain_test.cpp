// The lock button's chain walked as a user does, against the simulated device: which dialog follows
// which, what is stored and what the device receives.
#include "ui_locks/lock_fixture.h"

namespace zorvan::test {
namespace {

constexpr int kLockButton = 4884;

TEST_F(LockTest, WithoutPasswordTheLockDialogOpensFreelyOrAfterSettingOne) {
  ConnectAndRead();
  // Straight to the lock dialog; its close box discards the edit and sends nothing.
  Click(kLockButton);
  Press(108, 1000);
  Tick(5000);
  CloseBox();
  ASSERT_TRUE(Ended());
  EXPECT_FALSE(Flag(lock::kInputLabel));

  // Two different entries, then a short pair: the error dialog each time, nothing stored.
  Click(kLockButton);
  Press(108, 1001);
  Type(118, 1002, "abc123");
  Type(118, 1005, "abc124");
  Press(118, 1);
  Press(119, 1);
  Type(118, 1002, "abc12");
  Type(118, 1005, "abc12");
  Press(118, 1);
  Press(119, 1);
  EXPECT_EQ(Password(), "");
  // Back leads to the choice again.
  Press(118, 1000);
  Press(108, 1001);
  Type(118, 1002, "abc123");
  Type(118, 1005, "abc123");
  Press(118, 1);
  ASSERT_NE(Step(113), nullptr);
  EXPECT_EQ(Password(), "abc123");
  EXPECT_TRUE(WaitFor([&] { return DeviceLock() == Record({}, "abc123"); }));

  // The lock dialog's OK sends the flags with the password.
  Tick(5012);
  Press(113, 1);
  ASSERT_TRUE(Ended());
  EXPECT_TRUE(WaitFor([&] { return DeviceLock() == Record({0x00, 0x10}, "abc123"); }));

  // Now the lock button asks for the password.
  Click(kLockButton);
  ASSERT_NE(Step(111), nullptr);
  CloseBox();
  EXPECT_TRUE(Ended());
}

TEST_F(LockTest, WithPasswordWrongEntryRetriesThenChangeAndClear) {
  SetDeviceLocks(Record({0x01}, "Zx9Qw1"));
  ConnectAndRead();
  ASSERT_EQ(Password(), "Zx9Qw1");

  // Letter case counts; the error dialog leads back to an empty entry.
  Click(kLockButton);
  Type(111, 1002, "zx9qw1");
  Press(111, 1);
  Press(112, 1);
  Type(111, 1002, "Zx9Qw1");
  Press(111, 1);

  // Change: two different entries are refused, then the new one is stored and sent.
  Press(114, 1000);
  Type(116, 1002, "new111");
  Type(116, 1005, "new112");
  Press(116, 1);
  Press(117, 1);
  Press(116, 1000);  // back
  Press(114, 1000);
  Type(116, 1002, "new111");
  Type(116, 1005, "new111");
  Press(116, 1);
  ASSERT_NE(Step(115), nullptr);
  EXPECT_EQ(Password(), "new111");
  EXPECT_TRUE(WaitFor([&] { return DeviceLock() == Record({0x01}, "new111"); }));
  Press(115, 1);
  ASSERT_NE(Step(113), nullptr);
  EXPECT_TRUE(Box(5000)->isChecked());
  CloseBox();
  ASSERT_TRUE(Ended());

  // The old password no longer opens; the new one does. "No" keeps the password.
  Click(kLockButton);
  Type(111, 1002, "Zx9Qw1");
  Press(111, 1);
  Press(112, 2);
  ASSERT_TRUE(Ended());
  Click(kLockButton);
  Type(111, 1002, "new111");
  Press(111, 1);
  Press(114, 1001);
  Press(109, 1000);
  Press(114, 1001);
  EXPECT_EQ(Password(), "new111");

  // Yes clears it: the record carries six spaces and the lock button offers the free choice again.
  Press(109, 1);
  ASSERT_NE(Step(110), nullptr);
  EXPECT_EQ(Password(), "");
  EXPECT_TRUE(WaitFor([&] { return DeviceLock() == Record({0x01}); }));
  Press(110, 2);
  ASSERT_TRUE(Ended());
  Click(kLockButton);
  ASSERT_NE(Step(108), nullptr);
  Press(108, 2);
  EXPECT_TRUE(Ended());
}

TEST_F(LockTest, ClearedPasswordLeadsOnToTheLockDialog) {
  SetDeviceLocks(Record({}, "abcdef"));
  ConnectAndRead();
  Click(kLockButton);
  Type(111, 1002, "abcdef");
  Press(111, 1);
  Press(114, 1001);
  Press(109, 1);
  Press(110, 1);
  ASSERT_NE(Step(113), nullptr);
  Press(113, 1);
  EXPECT_TRUE(Ended());
  EXPECT_TRUE(WaitFor([&] { return DeviceLock() == Record({}); }));
}

TEST_F(LockTest, PasswordFromTheDeviceIsTrimmedAndSixSpacesMeanNone) {
  struct Case {
    const char* bytes;  // bytes 6-11 as the device holds them
    int first_step;
    const char* entry;  // what opens the lock change dialog
  } cases[] = {
      {"      ", 108, nullptr},
      {" ab12 ", 111, "ab12"},
      {"  Q7x9", 111, "Q7x9"},
      {"k2m4p6", 111, "k2m4p6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    if (app_->state().transport != Transport::kNone) dlg_->ConnectOrDisconnect();
    LockRecord rec = Record({});
    std::memcpy(rec.data() + 6, c.bytes, 6);
    SetDeviceLocks(rec);
    ConnectAndRead();
    Click(kLockButton);
    if (!c.entry) {
      ASSERT_NE(Step(c.first_step), nullptr);
      CloseBox();
    } else {
      Type(111, 1002, c.entry);
      Press(111, 1);
      ASSERT_NE(Step(114), nullptr);
      Press(114, 2);
    }
    ASSERT_TRUE(Ended());
  }
}

TEST_F(LockTest, OpeningTheLockDialogDirectlyStillAsksForThePassword) {
  ASSERT_EQ(LockChainOf(*dlg_), chain_);
  chain_->StartFreely();
  ASSERT_NE(Step(113), nullptr);
  CloseBox();
  ASSERT_TRUE(Ended());

  SetDeviceLocks(Record({}, "abc123"));
  ConnectAndRead();
  chain_->StartFreely();
  ASSERT_NE(Step(111), nullptr);
  CloseBox();
  EXPECT_TRUE(Ended());
}

TEST_F(LockTest, EscapeOrTheCloseBoxEndsTheChainAtAnyStep) {
  ConnectAndRead();
  for (int close_with_escape : {0, 1}) {
    Click(kLockButton);
    Press(108, 1001);
    Type(118, 1002, "abc123");
    if (close_with_escape)
      QTest::keyClick(Step(118), Qt::Key_Escape);
    else
      CloseBox();
    ASSERT_TRUE(Ended());
    EXPECT_EQ(Password(), "");
  }
  EXPECT_EQ(DeviceLock(), Record({}));
}

TEST_F(LockTest, TextsOfTheChainInBothLanguages) {
  struct Case {
    UiLanguage lang;
    const char* caption_108;
    const char* button_1000;
    const char* caption_118;
    const char* label_1443;
    const char* caption_119;
  } cases[] = {
      {UiLanguage::kEnglish, "Lock", "NO PASSWORD", "Password setup", "Password(6 digit)", "Password setup failed"},
      {UiLanguage::kChinese, "锁定", "无密码", "设置密码", "请输入密码（6位）", "设置密码失败"},
  };
  for (const Case& c : cases) {
    app_->state().language = c.lang;
    Click(kLockButton);
    QDialog* d = Step(108);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QString::fromUtf8(c.caption_108));
    EXPECT_EQ(d->findChild<QPushButton*>("1000")->text(), QString::fromUtf8(c.button_1000));
    Press(108, 1001);
    d = Step(118);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QString::fromUtf8(c.caption_118));
    EXPECT_EQ(d->findChild<QLabel*>("1443")->text(), QString::fromUtf8(c.label_1443));
    EXPECT_FALSE(d->findChild<QPushButton*>("2")->isVisible());
    Press(118, 1);
    d = Step(119);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QString::fromUtf8(c.caption_119));
    Press(119, 2);
    ASSERT_TRUE(Ended());
  }
}

}  // namespace
}  // namespace zorvan::test
