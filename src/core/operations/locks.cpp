#include "core/operations/locks.h"

#include <algorithm>

namespace zorvan {
namespace {

constexpr std::array<int, 5> kVisibleSystem = {lock::kLoadData, lock::kSaveData, lock::kDeleteData, lock::kDeviceId,
                                               lock::kSetting};

}  // namespace

bool IsPasswordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool IsValidPassword(std::string_view text) {
  return text.size() == kPasswordLength && std::all_of(text.begin(), text.end(), IsPasswordChar);
}

bool PasswordEntriesAgree(std::string_view first, std::string_view second) {
  return IsValidPassword(first) && first == second;
}

bool PasswordMatches(std::string_view entry, std::string_view password) {
  return !password.empty() && entry == password;
}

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
  if (program == kFixedLockProgram) {
    UnpackLockBits(rec.data(), lock::kFunctionFlags, fixed.flags.data());
    return;
  }
  if (program >= 1 && program <= kProgramCount) {
    UnpackLockBits(rec.data(), lock::kFunctionFlags, locks.flags.data());
    UnpackLockBits(rec.data(), lock::kFunctionFlags, fixed.flags.data());
  }
}

LockRecord LockRecordToSend(const LockFlags& locks) { return locks.ToRecord(); }

LockRecord WithoutPassword(LockRecord rec) {
  std::fill(rec.begin() + 6, rec.end(), uint8_t{' '});
  return rec;
}

bool AnyFunctionLock(const LockFlags& locks) {
  for (int k = lock::kFirstInput; k <= lock::kLastOutput; ++k)
    if (locks.flags[k]) return true;
  return false;
}

LockEditor::LockEditor(const LockFlags& locks, const FixedLockFlags& fixed) : work_(locks.flags), fixed_(fixed.flags) {}

bool LockEditor::Enabled(int flag) const { return flag >= kLockBitFlags || fixed_[flag] == 0; }

void LockEditor::Toggle(int flag, bool on) {
  if (Enabled(flag)) work_[flag] = on ? 1 : 0;
}

bool LockEditor::InputsAllChecked() const {
  for (int k = lock::kFirstInput; k <= lock::kLastInput; ++k)
    if (k != lock::kInputPriority && !work_[k]) return false;
  return true;
}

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
