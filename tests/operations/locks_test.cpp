/*
 * Tests the lock settings: the six-character password rule, and how LockFlags are packed into and
 * read back from a LockRecord. It also covers which flags a received record may change for a given
 * program number, and the LockEditor's check-box logic over fixed and hidden flags. A record holds
 * the flags as bits in its first six bytes and the password in the rest, where six spaces mean no
 * password. LockItemText gives each check box its English and Chinese label.
 */
#include "core/operations/locks.h"

#include <gtest/gtest.h>

namespace zorvan {
namespace {

TEST(LockPassword, Rule) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"abc123", true},  {"ABCdef", true},   {"000000", true},  {"abc12", false},   {"abc1234", false},
      {"", false},       {"      ", false},  {"abc 12", false}, {"abc-12", false},  {"ab\xE4\xBC\x9A" "1", false},
      {"abc12_", false},
  };
  // A password must be exactly six ASCII letters or digits. Five or seven characters, spaces,
  // hyphen, underscore and a six-byte text holding non-ASCII bytes are all refused.
  for (const Case& c : cases) EXPECT_EQ(IsValidPassword(c.text), c.valid) << '"' << c.text << '"';
  // The string_view carries its own length, so the NUL counts as one of six characters instead of
  // ending the text.
  EXPECT_FALSE(IsValidPassword(std::string_view("abc\0" "12", 6)));

  EXPECT_TRUE(PasswordEntriesAgree("Abc123", "Abc123"));
  EXPECT_FALSE(PasswordEntriesAgree("Abc123", "abc123"));  // case-sensitive
  EXPECT_FALSE(PasswordEntriesAgree("abc12", "abc12"));    // five characters, though equal

  EXPECT_TRUE(PasswordMatches("Abc123", "Abc123"));
  EXPECT_FALSE(PasswordMatches("ABC123", "Abc123"));
  EXPECT_FALSE(PasswordMatches("", ""));  // no password: nothing to match
}

TEST(LockPassword, SettingAndClearing) {
  LockFlags locks;
  EXPECT_TRUE(SetLockPassword(locks, "Zz9Zz9"));
  EXPECT_EQ(locks.password, "Zz9Zz9");
  const LockRecord with = LockRecordToSend(locks);
  // Bytes 6 onwards of the record carry the password text.
  EXPECT_EQ(std::string(with.begin() + 6, with.end()), "Zz9Zz9");

  EXPECT_FALSE(SetLockPassword(locks, "short"));
  // A refused password leaves the stored one in place.
  EXPECT_EQ(locks.password, "Zz9Zz9");

  EXPECT_TRUE(SetLockPassword(locks, ""));
  const LockRecord none = LockRecordToSend(locks);
  // After clearing, the password bytes go out as six spaces.
  EXPECT_EQ(std::string(none.begin() + 6, none.end()), "      ");
}

TEST(LockRecords, SentRecordPacksFlagsAsBits) {
  LockFlags locks;
  for (int k : {0, 7, 8, 14, 16, 25, 32, 37, 40, 47}) locks.flags[k] = 1;
  locks.password = "Pass01";
  const LockRecord rec = LockRecordToSend(locks);
  // Each run of eight flags fills one byte, with the lowest flag in bit 0. Flags 0 and 7 give
  // 0x81, 8 and 14 give 0x41, 16 gives 0x01, and 25 gives 0x02. Flags 32 and 37 give 0x21, and 40
  // and 47 give 0x81.
  EXPECT_EQ(rec, (LockRecord{0x81, 0x41, 0x01, 0x02, 0x21, 0x81, 'P', 'a', 's', 's', '0', '1'}));
  // WithoutPassword keeps the flag bytes and replaces only the password with spaces.
  EXPECT_EQ(WithoutPassword(rec), (LockRecord{0x81, 0x41, 0x01, 0x02, 0x21, 0x81, ' ', ' ', ' ', ' ', ' ', ' '}));
}

TEST(LockRecords, ReceivedRecordByProgramNumber) {
  // Flag 0 comes from bit 0 of 0xFF, flag 9 is cleared by byte 1 being 0x00, and flag 31 comes
  // from the top bit of 0x80. Flag 37 comes from bit 5 of 0x21, and flag 40 is cleared by byte 5.
  // The password field pads aB3 with spaces.
  const LockRecord rec{0xFF, 0x00, 0x0F, 0x80, 0x21, 0x00, ' ', 'a', 'B', '3', ' ', ' '};
  struct Case {
    int program;
    bool live_changes;  // flags 0-31
    bool system_changes;  // flags 32-47 and the password
    bool fixed_changes;
  } cases[] = {
      {0, true, true, false}, {31, false, false, true}, {1, true, false, true}, {30, true, false, true},
      {32, false, false, false},
  };
  // Per these cases, program 0 takes live and system flags but no fixed ones, and programs 1 and
  // 30 take live and fixed flags. Program 31 takes only fixed flags, and program 32 takes nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    LockFlags locks;
    locks.flags[9] = 1;   // not in the record
    locks.flags[40] = 1;  // not in the record
    locks.password = "Old000";
    FixedLockFlags fixed;
    // fixed starts clear, so any 1 in it afterwards came from the record.
    ApplyLockRecord(locks, fixed, c.program, rec);

    EXPECT_EQ(locks.flags[0], c.live_changes ? 1 : 0);
    EXPECT_EQ(locks.flags[9], c.live_changes ? 0 : 1);
    EXPECT_EQ(locks.flags[31], c.live_changes ? 1 : 0);
    EXPECT_EQ(locks.flags[40], c.system_changes ? 0 : 1);
    EXPECT_EQ(locks.flags[37], c.system_changes ? 1 : 0);
    EXPECT_EQ(locks.password, c.system_changes ? "aB3" : "Old000");  // trimmed both ends
    EXPECT_EQ(fixed.flags[0], c.fixed_changes ? 1 : 0);
    EXPECT_EQ(fixed.flags[31], c.fixed_changes ? 1 : 0);
    EXPECT_EQ(fixed.flags[37], 0);  // system locks are never fixed
  }
}

TEST(LockRecords, RoundTripThroughTheWire) {
  LockFlags sent;
  // Every fifth flag, 0 to 45, is set, which puts set bits in all six flag bytes.
  for (int k = 0; k < kLockBitFlags; k += 5) sent.flags[k] = 1;
  sent.password = "q1W2e3";
  LockFlags got;
  FixedLockFlags fixed;
  ApplyLockRecord(got, fixed, 0, LockRecordToSend(sent));
  for (int k = 0; k < kLockBitFlags; ++k) EXPECT_EQ(got.flags[k], sent.flags[k]) << k;
  EXPECT_EQ(got.password, "q1W2e3");
  // LockFlags also stores the password characters from index 48 on.
  EXPECT_EQ(std::string(got.flags.begin() + 48, got.flags.end()), "q1W2e3");

  // Six spaces mean no password.
  SetLockPassword(sent, "");
  // A record whose password is all spaces leaves got.password empty instead of storing the spaces.
  ApplyLockRecord(got, fixed, 0, LockRecordToSend(sent));
  EXPECT_EQ(got.password, "");
}

TEST(LockEditor, FixedFlagsCannotBeCleared) {
  LockFlags locks;
  FixedLockFlags fixed;
  locks.flags[lock::kInputEq] = 1;
  fixed.flags[lock::kInputEq] = 1;
  LockEditor ed(locks, fixed);
  EXPECT_TRUE(ed.Checked(lock::kInputEq));
  // A fixed flag shows as checked but disabled.
  EXPECT_FALSE(ed.Enabled(lock::kInputEq));
  ed.SelectAllInputs(true);
  EXPECT_TRUE(ed.InputsAllChecked());
  EXPECT_TRUE(ed.Checked(lock::kInputPriority));  // the hidden box follows select-all
  ed.SelectAllInputs(false);
  // Clearing all inputs keeps the fixed kInputEq checked and clears the rest.
  EXPECT_TRUE(ed.Checked(lock::kInputEq));
  EXPECT_FALSE(ed.Checked(lock::kInputGain));
  EXPECT_TRUE(ed.InputsAllEnabled());

  for (int k = lock::kFirstInput; k <= lock::kLastInput; ++k) fixed.flags[k] = 1;
  // With one input fixed, the inputs stay enabled as a group. Once every input flag from
  // kFirstInput to kLastInput is fixed, they no longer are.
  EXPECT_FALSE(LockEditor(locks, fixed).InputsAllEnabled());
}

TEST(LockEditor, SelectAllStatesIgnoreHiddenBoxes) {
  LockEditor ed(LockFlags{}, FixedLockFlags{});
  for (int k = lock::kFirstInput; k <= lock::kLastInput; ++k)
    if (k != lock::kInputPriority) ed.Toggle(k, true);
  // kInputPriority was left unchecked, yet InputsAllChecked holds, so the hidden box is not
  // counted.
  EXPECT_TRUE(ed.InputsAllChecked());

  for (int k : {lock::kLoadData, lock::kSaveData, lock::kDeleteData, lock::kDeviceId}) ed.Toggle(k, true);
  EXPECT_FALSE(ed.SystemAllChecked());
  ed.Toggle(lock::kSetting, true);
  EXPECT_TRUE(ed.SystemAllChecked());
  // SystemAllChecked became true with kSetting even though kCopyData stays unchecked, so kCopyData
  // is not counted either.
  EXPECT_FALSE(ed.Checked(lock::kCopyData));
  ed.SelectAllSystem(false);
  // Select-all off clears every system flag from kFirstSystem to kLastSystem.
  for (int k = lock::kFirstSystem; k <= lock::kLastSystem; ++k) EXPECT_FALSE(ed.Checked(k)) << k;

  LockFlags out;
  out.password = "Keep00";
  // Commit copies the edited flags into out but leaves out.password as it was. AnyFunctionLock is
  // true because input flags remain set.
  ed.Commit(out);
  EXPECT_EQ(out.flags[lock::kInputGain], 1);
  EXPECT_EQ(out.password, "Keep00");
  EXPECT_TRUE(AnyFunctionLock(out));
}

}  // namespace
}  // namespace zorvan

namespace zorvan {
namespace {

// The check-box texts keep the device's own numbering, which is not the flag order ("5.Gain" before
// "4.Polarity", two "8." items); reserved and password flags have none.
TEST(LockItems, TextsOfTheCheckBoxes) {
  struct Case {
    int flag;
    const char* en;
    const char* zh;
  } cases[] = {
      {lock::kInputGain, "5.Gain", "5.增益"},           {lock::kInputPolarity, "4.Polarity", "4.相位"},
      {lock::kInputPriority, "8.Priovity", "8.优先级"}, {lock::kInputNoiseGate, "8.NoiseGate", "8.噪声门"},
      {lock::kOutputXover, "9.X-over", "9.分频"},       {lock::kInputXover, "13.X-over", "13.高低切"},
      {lock::kDeviceId, "4.Device ID", "4.设备ID"},     {lock::kPowerOn, "9.PowerOn", "9.PowerOn"},
      {15, "", ""},                                     {lock::kPasswordFlag, "", ""},
  };
  for (const Case& c : cases) {
    // Flag 15 and the password flag yield empty strings, not null pointers, since EXPECT_STREQ
    // compares them with "".
    EXPECT_STREQ(LockItemText(c.flag).en, c.en) << c.flag;
    EXPECT_STREQ(LockItemText(c.flag).zh, c.zh) << c.flag;
  }
}

}  // namespace
}  // namespace zorvan
