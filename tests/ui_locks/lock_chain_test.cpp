// The lock button's chain walked as a user does, against the simulated device: which dialog follows
// which, what is stored and what the device receives.
#include <set>

#include "ui_locks/lock_fixture.h"

namespace zorvan::test {
namespace {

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

// The entries in the chain's own dialogs, under the console's style, show asterisks.
TEST_F(LockTest, PasswordEntriesShowAsterisks) {
  ConnectAndRead();
  Click(kLockButton);
  Press(108, 1001);
  Type(118, 1002, "abc123");
  auto* entry = Step(118)->findChild<PassWordEdit*>("1002");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->displayText(), "******");
  CloseBox();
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

namespace zorvan::test {
namespace {

// Every step's caption and its main text, in both languages, as the chain opens it.
TEST_F(LockTest, EveryStepCarriesItsCaptionAndTextInBothLanguages) {
  struct Case {
    int id;
    int text_id;
    const char* caption_en;
    const char* caption_zh;
    const char* text_en;
    const char* text_zh;
  } cases[] = {
      {108, 1440, "Lock", "锁定", "LIMIT 1:", "权限方式1："},
      {118, 1445, "Password setup", "设置密码", "Info: Only enter twice same password can setup the password",
       "提示：2次输入密码相同才可以设定密码。"},
      {119, 1446, "Password setup failed", "设置密码失败", "Password setup failed!", "密码设置失败！"},
      {111, 1482, "LOCK", "锁定", "Enter password(6 digit)", "请输入密码（6位）"},
      {112, 1484, "Enter incorrect password", "密码输入错误", "password entered wrong!", "密码输入错误！"},
      {114, 1485, "Lock change", "锁定修改", "Password enter correct, please select next!", "密码输入正确，请选择下一步"},
      {116, 1489, "Password change", "修改密码", "Re-type new password(6 digit) ", "再输入新密码（6位）"},
      {115, 1492, "Lock change", "锁定修改", "Password changed!", "密码已修改！"},
      {117, 1493, "Password change failed", "密码修改失败", "New password entered wrong!", "新密码输入错误！"},
      {109, 1494, " Unlock password", "解除密码", " Unlock the password!", "本操作会解除密码！"},
      {110, 1496, " Lock change", "锁定修改", "Password unlocked", "密码已解除！"},
  };
  // The walk that passes every step once: set, then change and clear with the password.
  auto walk = [&](auto&& at) {
    Click(4884);
    at(108);
    Press(108, 1001);
    at(118);
    Press(118, 1);
    at(119);
    Press(119, 2);
    ASSERT_TRUE(Ended());
    std::scoped_lock lock(app_->state().image_lock);
    SetLockPassword(app_->state().locks, "abc123");
  };
  auto walk_with_password = [&](auto&& at) {
    Click(4884);
    at(111);
    Press(111, 1);
    at(112);
    Press(112, 1);
    Type(111, 1002, "abc123");
    Press(111, 1);
    at(114);
    Press(114, 1000);
    at(116);
    Press(116, 1);
    at(117);
    Press(117, 1);
    Type(116, 1002, "abc123");
    Type(116, 1005, "abc123");
    Press(116, 1);
    at(115);
    Press(115, 2);
    ASSERT_TRUE(Ended());
    Click(4884);
    Type(111, 1002, "abc123");
    Press(111, 1);
    Press(114, 1001);
    at(109);
    Press(109, 1);
    at(110);
    Press(110, 2);
    ASSERT_TRUE(Ended());
  };
  for (UiLanguage lang : {UiLanguage::kEnglish, UiLanguage::kChinese}) {
    app_->state().language = lang;
    std::set<int> seen;
    auto at = [&](int id) {
      QDialog* d = Step(id);
      ASSERT_NE(d, nullptr);
      for (const Case& c : cases) {
        if (c.id != id) continue;
        const bool en = lang == UiLanguage::kEnglish;
        EXPECT_EQ(d->windowTitle(), QString::fromUtf8(en ? c.caption_en : c.caption_zh)) << id;
        auto* label = d->findChild<QLabel*>(QString::number(c.text_id));
        ASSERT_NE(label, nullptr) << id;
        EXPECT_EQ(label->text(), QString::fromUtf8(en ? c.text_en : c.text_zh)) << id;
        seen.insert(id);
      }
    };
    walk(at);
    walk_with_password(at);
    EXPECT_EQ(seen.size(), std::size(cases));
  }
}

}  // namespace
}  // namespace zorvan::test
