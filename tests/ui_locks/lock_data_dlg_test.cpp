// The lock dialog reached through the chain: fixed flags, the select-all rules, the record the device
// receives for each change, and confirming without a link.
#include "ui/locks/lock_data_dlg.h"
#include "ui_locks/lock_fixture.h"

namespace zorvan::test {
namespace {

class LockDataTest : public LockTest {
 protected:
  // Lock button, "NO PASSWORD": the lock dialog.
  void OpenFreely() {
    Click(kLockButton);
    Press(108, 1000);
    ASSERT_NE(Step(113), nullptr);
  }
};

TEST_F(LockDataTest, RecalledProgramsLocksAreFixedAndSelectAllCannotClearThem) {
  DeviceMemory m = server_->primary().Memory();
  m.programs.Program(3).lock = Record({0x00, 0x10});  // "12.EQ"
  server_->primary().SetMemory(m);
  ConnectAndRead();
  const int reads = program_reads_;
  ASSERT_TRUE(app_->operations().RecallProgram(3));
  ASSERT_TRUE(WaitFor([&] { return program_reads_ > reads && !app_->state().busy.load(); }));
  transfer_.shown = false;

  OpenFreely();
  EXPECT_TRUE(Box(5012)->isChecked());
  EXPECT_FALSE(Box(5012)->isEnabled());
  EXPECT_TRUE(Box(5011)->isEnabled());
  EXPECT_FALSE(Box(5019)->isChecked());
  ASSERT_TRUE(Box(5019)->isEnabled());

  // Select all ticks every input, the hidden one too; clearing it leaves the fixed box ticked.
  Tick(5019);
  for (int id = 5000; id <= 5014; ++id) EXPECT_TRUE(Box(id)->isChecked()) << id;
  Press(113, 1);
  ASSERT_TRUE(Ended());
  EXPECT_TRUE(WaitFor([&] { return DeviceLock() == Record({0xFF, 0x7F}); }));

  OpenFreely();
  EXPECT_TRUE(Box(5019)->isChecked());
  Tick(5019);
  EXPECT_FALSE(Box(5019)->isChecked());
  EXPECT_TRUE(Box(5012)->isChecked());
  EXPECT_FALSE(Box(5000)->isChecked());
  // Clicking the fixed box itself changes nothing either.
  Tick(5012);
  EXPECT_TRUE(Box(5012)->isChecked());
  Press(113, 1);
  ASSERT_TRUE(Ended());
  EXPECT_TRUE(WaitFor([&] { return DeviceLock() == Record({0x00, 0x10}); }));
}

TEST_F(LockDataTest, SelectAllBoxesAreDisabledOnlyWhenTheirWholeGroupIsFixed) {
  struct Case {
    std::array<uint8_t, 4> fixed;
    bool inputs_enabled, outputs_enabled;
  } cases[] = {
      {{0xFF, 0x7F, 0x00, 0x00}, false, true},  // all fifteen inputs, the hidden one too
      {{0x7F, 0x7F, 0x00, 0x00}, true, true},   // all visible inputs but not the hidden one
      {{0x00, 0x00, 0xFF, 0x03}, true, false},  // all ten outputs
      {{0x00, 0x00, 0xFF, 0x01}, true, true},
  };
  for (const Case& c : cases) {
    ConsoleState& s = app_->state();
    {
      std::scoped_lock lock(s.image_lock);
      const LockRecord rec = Record({c.fixed[0], c.fixed[1], c.fixed[2], c.fixed[3]});
      UnpackLockBits(rec.data(), lock::kFunctionFlags, s.fixed_locks.flags.data());
      UnpackLockBits(rec.data(), lock::kFunctionFlags, s.locks.flags.data());
    }
    LockDataDlg dlg(s, app_->operations(), nullptr);
    auto* inputs = dlg.findChild<QCheckBox*>("5019");
    auto* outputs = dlg.findChild<QCheckBox*>("5030");
    EXPECT_EQ(inputs->isEnabled(), c.inputs_enabled) << int(c.fixed[0]);
    EXPECT_EQ(outputs->isEnabled(), c.outputs_enabled) << int(c.fixed[3]);
    // Flag 7 does not count for the inputs' select-all tick.
    EXPECT_EQ(inputs->isChecked(), c.fixed[0] >= 0x7F);
  }
}

TEST_F(LockDataTest, SystemSelectAllFollowsTheFiveVisibleBoxes) {
  OpenFreely();
  for (int id : {5040, 5041, 5042, 5044}) Tick(id);
  EXPECT_FALSE(Box(1897)->isChecked());
  Tick(5045);
  EXPECT_TRUE(Box(1897)->isChecked());
  Tick(5041);
  EXPECT_FALSE(Box(1897)->isChecked());
  Tick(1897);
  for (int id : {5040, 5041, 5042, 5044, 5045}) EXPECT_TRUE(Box(id)->isChecked()) << id;
  for (int id : {5043, 5046, 5047, 5048}) {
    EXPECT_FALSE(Box(id)->isVisible()) << id;
    EXPECT_FALSE(Box(id)->isChecked()) << id;
  }
  EXPECT_FALSE(Box(5007)->isVisible());
  Press(113, 1);
  ASSERT_TRUE(Ended());
  EXPECT_TRUE(Flag(lock::kSetting));
  EXPECT_FALSE(Flag(lock::kCopyData));
  EXPECT_FALSE(Flag(lock::kBackLight));
}

TEST_F(LockDataTest, DeviceReceivesTheLockRecordOfEachChange) {
  ConnectAndRead();
  struct Case {
    int box;
    std::array<uint8_t, 6> bits;  // the whole record after the change
  } cases[] = {
      {5000, {0x01, 0x00, 0x00, 0x00, 0x00, 0x00}},  // input label: flag 0
      {5014, {0x01, 0x40, 0x00, 0x00, 0x00, 0x00}},  // input link: flag 14
      {5020, {0x01, 0x40, 0x01, 0x00, 0x00, 0x00}},  // output label: flag 16
      {5029, {0x01, 0x40, 0x01, 0x02, 0x00, 0x00}},  // output link: flag 25
      {5044, {0x01, 0x40, 0x01, 0x02, 0x10, 0x00}},  // device ID: flag 36
      {5000, {0x00, 0x40, 0x01, 0x02, 0x10, 0x00}},  // cleared again
      {5030, {0x00, 0x40, 0xFF, 0x03, 0x10, 0x00}},  // all outputs
      {5019, {0xFF, 0x7F, 0xFF, 0x03, 0x10, 0x00}},  // all inputs, the hidden priority box too
      {1897, {0xFF, 0x7F, 0xFF, 0x03, 0x37, 0x00}},  // all five visible system locks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.box);
    OpenFreely();
    Tick(c.box);
    Press(113, 1);
    ASSERT_TRUE(Ended());
    EXPECT_TRUE(WaitFor([&] { return DeviceLock() == Record(c.bits); }));
  }
}

TEST_F(LockDataTest, ConfirmingWithoutLinkChangesTheConsoleButSendsNothing) {
  OpenFreely();
  Tick(5010);  // "10.KMG Matrix"
  Tick(5006);  // "7.Main Feedback"
  Press(113, 1);
  ASSERT_TRUE(Ended());
  EXPECT_TRUE(Flag(lock::kInputMatrix));
  // The console applied the locks at once.
  EXPECT_FALSE(Control(4760)->isEnabled());
  EXPECT_FALSE(Control(1729)->isEnabled());

  // Nothing was kept to send: on connecting, the device's own (empty) record replaces the console's.
  ConnectAndRead();
  EXPECT_EQ(DeviceLock(), Record({}));
  EXPECT_FALSE(Flag(lock::kInputMatrix));
  EXPECT_TRUE(Control(4760)->isEnabled());
}

TEST_F(LockDataTest, TextsInBothLanguages) {
  struct Case {
    UiLanguage lang;
    const char* caption;
    const char* all_inputs;
    const char* all_system;
    const char* eq_box;
    const char* info_start;
  } cases[] = {
      {UiLanguage::kEnglish, " Select lock data", "Select all", "Select All", "12.EQ", "Function lock info:\n 1.Above"},
      {UiLanguage::kChinese, "选择锁定数据", "全选输入", "全选系统", "12.均衡", "功能锁提示：\n 1、上面"},
  };
  for (const Case& c : cases) {
    app_->state().language = c.lang;
    LockDataDlg dlg(app_->state(), app_->operations(), nullptr);
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8(c.caption));
    EXPECT_EQ(dlg.findChild<QCheckBox*>("5019")->text(), QString::fromUtf8(c.all_inputs));
    EXPECT_EQ(dlg.findChild<QCheckBox*>("1897")->text(), QString::fromUtf8(c.all_system));
    EXPECT_EQ(dlg.findChild<QCheckBox*>("5012")->text(), QString::fromUtf8(c.eq_box));
    EXPECT_TRUE(dlg.findChild<QLabel*>("5065")->text().startsWith(QString::fromUtf8(c.info_start)));
  }
}

}  // namespace
}  // namespace zorvan::test
