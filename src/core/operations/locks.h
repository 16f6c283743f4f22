// Function and system lock flags, the fixed flags, lock records in both directions and the lock password.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/protocol/edition.h"
#include "core/protocol/records.h"

namespace zorvan {

// Lock flag numbers.
namespace lock {
inline constexpr int kInputLabel = 0, kInputMute = 1, kInputDelay = 2, kInputGain = 3, kInputPolarity = 4,
                     kInputMainVolume = 5, kInputMainFeedback = 6, kInputPriority = 7, kInputNoiseGate = 8,
                     kInputFeedback = 9, kInputMatrix = 10, kInputCompAgc = 11, kInputEq = 12, kInputXover = 13,
                     kInputLink = 14;
inline constexpr int kOutputLabel = 16, kOutputMute = 17, kOutputDelay = 18, kOutputGain = 19,
                     kOutputPolarity = 20, kOutputMainVolume = 21, kOutputCompLimit = 22, kOutputEq = 23,
                     kOutputXover = 24, kOutputLink = 25;
inline constexpr int kLoadData = 32, kSaveData = 33, kDeleteData = 34, kCopyData = 35, kDeviceId = 36,
                     kSetting = 37, kBackLight = 38, kKeyEdit = 39, kPowerOn = 40;
inline constexpr int kFirstInput = 0, kLastInput = 14, kFirstOutput = 16, kLastOutput = 25;
inline constexpr int kFirstSystem = 32, kLastSystem = 40;
// Function locks travel with programs; these flags also have fixed twins.
inline constexpr int kFunctionFlags = 32;
inline constexpr int kPasswordFlag = 48;
}  // namespace lock

inline constexpr int kPasswordLength = 6;

// A password character: a letter A-Z or a-z, or a digit.
bool IsPasswordChar(char c);
// Exactly six password characters.
bool IsValidPassword(std::string_view text);
// The setup and change dialogs accept two entries only when both are valid and equal.
bool PasswordEntriesAgree(std::string_view first, std::string_view second);
// The entry dialog: an exact, case-sensitive comparison with the device's password.
bool PasswordMatches(std::string_view entry, std::string_view password);
// Sets (or, with an empty text, clears) the console's lock password; refuses anything but a valid password.
bool SetLockPassword(LockFlags& locks, std::string_view text);

// What a lock record read from the device (sub-command 0xA1) means depends on its program number:
// 0 the live flags 0-47 and the password; 31 the fixed flags; 1-30 flags 0-31 and the same fixed flags.
void ApplyLockRecord(LockFlags& locks, FixedLockFlags& fixed, int program, const LockRecord& rec);
// The record written for the live state (and for a stored program): flags 0-47 as bits, the password or
// six spaces.
LockRecord LockRecordToSend(const LockFlags& locks);
// The same record with its password bytes replaced by the no-password form, as bank files carry it.
LockRecord WithoutPassword(LockRecord rec);

// The text of flag k's check box in the lock dialog; empty texts for the reserved and password flags.
TwinText LockItemText(int k);

// True if flag k is set.
inline bool IsLocked(const LockFlags& locks, int k) { return locks.flags[k] != 0; }
// True if any input or output function lock is set (the report then leaves locked items out).
bool AnyFunctionLock(const LockFlags& locks);

// The lock dialog's working copy: edits stay here until confirmed.
class LockEditor {
 public:
  LockEditor(const LockFlags& locks, const FixedLockFlags& fixed);

  bool Checked(int flag) const { return work_[flag] != 0; }
  // A box is enabled unless its flag is fixed (system locks never are).
  bool Enabled(int flag) const;
  void Toggle(int flag, bool on);

  bool InputsAllChecked() const;  // flags 0-14 except the hidden 7
  bool InputsAllEnabled() const;  // unless all fifteen are fixed
  bool OutputsAllChecked() const;
  bool OutputsAllEnabled() const;
  bool SystemAllChecked() const;  // flags 32, 33, 34, 36, 37

  // The select-all boxes: every enabled box of the group (the hidden input box too) takes the state.
  void SelectAllInputs(bool on);
  void SelectAllOutputs(bool on);
  void SelectAllSystem(bool on);

  // OK: the working copy becomes the console's flags 0-53.
  void Commit(LockFlags& locks) const;

 private:
  std::array<uint8_t, kLockFlagCount> work_{};
  std::array<uint8_t, kLockBitFlags> fixed_{};
};

}  // namespace zorvan
