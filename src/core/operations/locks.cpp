/*
 * Lock-flag support for the lock dialog and the device link: password checks, turning lock records
 * read from the device into live and fixed flags by program number, and stripping the password
 * from records. LockEditor copies the live and fixed flags when built, changes only flags that are
 * not fixed, and writes its copy back only on Commit.
 */
#include "core/operations/locks.h"

#include <algorithm>

namespace zorvan {
namespace {

// The system flags that the system select-all box covers and checks; 35 and 38-40 are left out of
// both.
constexpr std::array<int, 5> kVisibleSystem = {lock::kLoadData, lock::kSaveData, lock::kDeleteData, lock::kDeviceId,
                                               lock::kSetting};

struct LockItem {
  int flag;
  TwinText text;
};

constexpr LockItem kLockItems[] = {
    {lock::kInputLabel, {"1.标签", "1.Label"}},
    {lock::kInputMute, {"2.静音", "2.Mute"}},
    {lock::kInputDelay, {"3.延时", "3.Delay"}},
    {lock::kInputGain, {"5.增益", "5.Gain"}},
    {lock::kInputPolarity, {"4.相位", "4.Polarity"}},
    {lock::kInputMainVolume, {"6.总音量", "6.Main Volume"}},
    {lock::kInputMainFeedback, {"7.总防啸叫", "7.Main Feedback"}},
    {lock::kInputPriority, {"8.优先级", "8.Priovity"}},
    {lock::kInputNoiseGate, {"8.噪声门", "8.NoiseGate"}},
    {lock::kInputFeedback, {"9.防啸叫", "9.Feedback"}},
    {lock::kInputMatrix, {"10.KMG分量矩阵", "10.KMG Matrix"}},
    {lock::kInputCompAgc, {"11.压缩_自动增益", "11.Comp_Auto Gain"}},
    {lock::kInputEq, {"12.均衡", "12.EQ"}},
    {lock::kInputXover, {"13.高低切", "13.X-over"}},
    {lock::kInputLink, {"14.联调", "14.Link"}},
    {lock::kOutputLabel, {"1.标签", "1.Label"}},
    {lock::kOutputMute, {"2.静音", "2.Mute"}},
    {lock::kOutputDelay, {"3.延时", "3.Delay"}},
    {lock::kOutputGain, {"5.增益", "5.Gain"}},
    {lock::kOutputPolarity, {"4.相位", "4.Polarity"}},
    {lock::kOutputMainVolume, {"6.总音量", "6.Main Volume"}},
    {lock::kOutputCompLimit, {"7.压缩_限幅", "7.Comp_Limit"}},
    {lock::kOutputEq, {"8.均衡", "8.EQ"}},
    {lock::kOutputXover, {"9.分频", "9.X-over"}},
    {lock::kOutputLink, {"10.联调", "10.Link"}},
    {lock::kLoadData, {"1.调用数据", "1.Load data"}},
    {lock::kSaveData, {"2.保存数据", "2.Save data"}},
    {lock::kDeleteData, {"3.删除数据", "3.Delete data"}},
    {lock::kCopyData, {"4.拷贝数据", "4.Copy data"}},
    {lock::kDeviceId, {"4.设备ID", "4.Device ID"}},
    {lock::kSetting, {"5.设置", "5.Setting"}},
    {lock::kBackLight, {"7.背景灯", "7.Back light"}},
    {lock::kKeyEdit, {"8.面板编辑", "8.Key_Edit"}},
    {lock::kPowerOn, {"9.PowerOn", "9.PowerOn"}},
};

}  // namespace

// A linear search; any flag with no entry, such as 15, 26-31, 41 and above or the password flag
// 48, gets two empty texts.
TwinText LockItemText(int k) {
  for (const LockItem& item : kLockItems)
    if (item.flag == k) return item.text;
  return {"", ""};
}

bool IsPasswordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool IsValidPassword(std::string_view text) {
  return text.size() == kPasswordLength && std::all_of(text.begin(), text.end(), IsPasswordChar);
}

bool PasswordEntriesAgree(std::string_view first, std::string_view second) {
  return IsValidPassword(first) && first == second;
}

// An empty device password never matches, not even an empty entry.
bool PasswordMatches(std::string_view entry, std::string_view password) {
  return !password.empty() && entry == password;
}

// An invalid non-empty text leaves the current password as it was and returns false.
bool SetLockPassword(LockFlags& locks, std::string_view text) {
  if (!text.empty() && !IsValidPassword(text)) return false;
  locks.password.assign(text);
  return true;
}

void ApplyLockRecord(LockFlags& locks, FixedLockFlags& fixed, int program, const LockRecord& rec) {
  if (program == 0) {
    locks.FromRecord(rec);
    return;
  }
  // This test comes before the program range, so the fixed-lock program number only ever updates
  // the fixed flags.
  if (program == kFixedLockProgram) {
    UnpackLockBits(rec.data(), lock::kFunctionFlags, fixed.flags.data());
    return;
  }
  // A stored program sets the live and the fixed copies of flags 0-31 from the same bits; any
  // other program number is ignored.
  if (program >= 1 && program <= kProgramCount) {
    UnpackLockBits(rec.data(), lock::kFunctionFlags, locks.flags.data());
    UnpackLockBits(rec.data(), lock::kFunctionFlags, fixed.flags.data());
  }
}

LockRecord LockRecordToSend(const LockFlags& locks) { return locks.ToRecord(); }

// Takes the record by value, so the caller's copy keeps its password; bytes 0-5 stay and every
// byte from 6 to the end becomes a space.
LockRecord WithoutPassword(LockRecord rec) {
  std::fill(rec.begin() + 6, rec.end(), uint8_t{' '});
  return rec;
}

// Runs over 0-25, so the unnamed flag 15 between the groups also counts if set.
bool AnyFunctionLock(const LockFlags& locks) {
  for (int k = lock::kFirstInput; k <= lock::kLastOutput; ++k)
    if (locks.flags[k]) return true;
  return false;
}

LockEditor::LockEditor(const LockFlags& locks, const FixedLockFlags& fixed) : work_(locks.flags), fixed_(fixed.flags) {}

// Flags at or above kLockBitFlags are enabled without reading fixed_, which has only kLockBitFlags
// entries.
bool LockEditor::Enabled(int flag) const { return flag >= kLockBitFlags || fixed_[flag] == 0; }

void LockEditor::Toggle(int flag, bool on) {
  if (Enabled(flag)) work_[flag] = on ? 1 : 0;
}

// Flag 7 is skipped, so the input select-all box shows checked even when flag 7 is clear.
bool LockEditor::InputsAllChecked() const {
  for (int k = lock::kFirstInput; k <= lock::kLastInput; ++k)
    if (k != lock::kInputPriority && !work_[k]) return false;
  return true;
}

// True as soon as one of flags 0-14 is not fixed; false only when all fifteen are.
bool LockEditor::InputsAllEnabled() const {
  for (int k = lock::kFirstInput; k <= lock::kLastInput; ++k)
    if (!fixed_[k]) return true;
  return false;
}

bool LockEditor::OutputsAllChecked() const {
  for (int k = lock::kFirstOutput; k <= lock::kLastOutput; ++k)
    if (!work_[k]) return false;
  return true;
}

bool LockEditor::OutputsAllEnabled() const {
  for (int k = lock::kFirstOutput; k <= lock::kLastOutput; ++k)
    if (!fixed_[k]) return true;
  return false;
}

bool LockEditor::SystemAllChecked() const {
  return std::all_of(kVisibleSystem.begin(), kVisibleSystem.end(), [&](int k) { return work_[k] != 0; });
}

// Goes through Toggle, so fixed flags keep their state while all others, flag 7 included, take
// `on`.
void LockEditor::SelectAllInputs(bool on) {
  for (int k = lock::kFirstInput; k <= lock::kLastInput; ++k) Toggle(k, on);
}

void LockEditor::SelectAllOutputs(bool on) {
  for (int k = lock::kFirstOutput; k <= lock::kLastOutput; ++k) Toggle(k, on);
}

void LockEditor::SelectAllSystem(bool on) {
  for (int k : kVisibleSystem) Toggle(k, on);
}

void LockEditor::Commit(LockFlags& locks) const { locks.flags = work_; }

}  // namespace zorvan
