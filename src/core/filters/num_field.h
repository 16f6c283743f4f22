// The value rules of a numeric entry field and its spin button: how a raw image value is shown by its
// kind, how typed text becomes a raw value, and how wheel and spin step it. The widgets only hold the
// text control and the timers.
#pragma once

#include <string>
#include <string_view>

#include "core/protocol/edition.h"

namespace zorvan {

// Display kinds; the numbers are fixed.
enum NumKind : int {
  kNumDelayMs = 0,
  kNumDelayMetres = 1,
  kNumDelayFeet = 2,
  kNumFrequency = 4,
  kNumShortTime = 5,
  kNumInteger = 6,
  kNumBandwidth = 7,
  kNumLevel = 10,
  kNumQ = 11,
  kNumScaledInteger = 20,
  kNumGate = 23,
  kNumLevelDbu = 24,
  kNumLevelOffTop = 32,
  kNumLevelOffBottom = 33,
  kNumLevelOffTopSuffix = 34,
  kNumRatio = 40,
  kNumInverseRatio = 41,
};

inline constexpr TwinText kLockedFieldCaption{"锁定", "Lock"};
inline constexpr const char* kMsgOutOfRange = "Out of Range";
inline constexpr TwinText kMsgSetPosError{"设定Pos错误!", "Set Pos Error!"};

class NumField {
 public:
  void SetKind(int kind, std::string suffix = {});
  // Sets the range and moves the value to the minimum, without refreshing the text.
  void SetRange(int minimum, int maximum);
  void SetScale(double scale) { scale_ = scale; }
  void SetOffset(double offset) { offset_ = offset; }
  void SetLanguage(UiLanguage lang);
  // Ignored (false) outside the range; otherwise stores and refreshes.
  bool SetValue(int raw);
  // Converts pending typed text first (no message), then returns the raw value.
  int GetValue();
  void SetLocked(bool locked);
  void Refresh();

  int Value() const { return value_; }
  int Kind() const { return kind_; }
  int Minimum() const { return min_; }
  int Maximum() const { return max_; }
  double Scale() const { return scale_; }
  double Offset() const { return offset_; }
  bool Locked() const { return locked_; }
  bool Modified() const { return modified_; }
  int Temperature() const { return temperature_; }
  // What the control shows: the lock caption, the typed text, or the value's text.
  const std::string& Text() const { return text_; }
  // The value's text by kind.
  std::string DisplayText() const;

  // Characters the field lets through: digits, backspace, tab, '-', '.', ',' (a decimal comma or a thousands
  // separator), and double-byte lead bytes.
  static bool AcceptsChar(unsigned c);
  // The user changed the text.
  void EditText(std::string text);

  struct CommitResult {
    bool notify = false;        // tell the owner
    bool out_of_range = false;  // show kMsgOutOfRange
  };
  // Focus loss: converts, limits and stores typed text.
  CommitResult Commit();
  // Wheel delta; returns whether the owner is told (every wheel message while unlocked).
  bool Wheel(int delta);

  struct Converted {
    bool has_value = false;     // false: the text leaves the value as it is
    int raw = 0;
    bool out_of_range = false;  // a negative delay was typed
    bool unreadable = false;    // no number in the text (empty, "--5", letters): nothing changes
  };
  // The kind's rule for typed text.
  Converted Convert(std::string_view text) const;

 private:
  int value_ = 0;
  int kind_ = 0;
  int max_ = 0;
  int min_ = 0;
  bool modified_ = false;
  double scale_ = 0;
  double offset_ = 0;
  int temperature_ = 71;  // 21 degrees C, held as T + 50
  std::string suffix_;
  bool locked_ = false;
  int wheel_sum_ = 0;
  UiLanguage lang_ = UiLanguage::kEnglish;
  std::string text_;
};

// The spin button bound to a NumField.
class NumSpin {
 public:
  void SetBuddy(NumField* buddy) { buddy_ = buddy; }
  NumField* GetBuddy() const { return buddy_; }
  void GetRange(int& minimum, int& maximum) const {
    minimum = min_;
    maximum = max_;
  }
  void SetRange(int minimum, int maximum);
  int GetPos();
  // False outside the range (show kMsgSetPosError); nothing changes then.
  bool SetPos(int raw);
  bool IsBuddyModified() const { return buddy_ && buddy_->Modified(); }
  void SetLocked(bool locked);
  bool Locked() const { return locked_; }

  // One button step of `delta` (+1 up, -1 down); returns whether the owner is told now.
  bool Step(int delta);
  // Mouse button pressed on the spin (the owner starts the repeat timer).
  void Press() { held_ = true; }
  // Repeat timer tick; returns whether the owner is told.
  bool Tick();
  // Mouse button released (the owner stops the timer); returns whether the owner is told.
  bool Release();

  int Position() const { return position_; }
  bool Held() const { return held_; }
  // A held arrow: the first repeat after kRepeatMs, then every kFastRepeatMs, with more steps per repeat
  // the longer it is held, as spin boxes do.
  static constexpr int kRepeatMs = 400;
  static constexpr int kFastRepeatMs = 50;
  // Steps taken by repeat number `n` (0 is the first repeat).
  static int RepeatSteps(int n);

 private:
  NumField* buddy_ = nullptr;
  int position_ = 0;
  int min_ = 0;
  int max_ = 0;
  bool held_ = false;
  bool changed_ = false;
  int kind_ = 0;
  bool locked_ = false;
};

}  // namespace zorvan
