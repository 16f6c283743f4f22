#include "core/filters/num_field.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

#include "core/filters/frequency_grid.h"
#include "core/protocol/data_conver.h"

namespace zorvan {
namespace {

// Which separators may group thousands in a kind's typed text.
enum class Grouping { kNone, kComma, kCommaOrPoint };

Grouping GroupingOf(int kind) {
  switch (kind) {
    case kNumFrequency:
    case kNumInteger:
    case kNumScaledInteger:
    case kNumGate:
      return Grouping::kCommaOrPoint;  // whole numbers only: "1,000" and "1.000" are one thousand
    case kNumDelayMs:
    case kNumDelayMetres:
    case kNumDelayFeet:
    case kNumShortTime:
      return Grouping::kComma;  // these show "5.000" and "0.5" themselves, so a point stays the decimal point
    default:
      return Grouping::kNone;  // decimals shown: a comma is the decimal point
  }
}

// The leading number of typed text; nothing for "--5" or letters. Where the kind allows, a separator after
// a non-zero whole part and before exactly three digits groups thousands; any other is the decimal point
// (a comma too, as typed under many locales), so "0,500" stays a half.
std::optional<double> ParseNumber(std::string_view text, Grouping grouping) {
  if (grouping == Grouping::kNone) return ParseDecimal(text);
  std::string kept;
  kept.reserve(text.size());
  bool decimals = false;
  bool whole_part = false;  // a non-zero digit before any decimal point
  const auto digit = [&](size_t k) { return k < text.size() && text[k] >= '0' && text[k] <= '9'; };
  for (size_t k = 0; k < text.size(); ++k) {
    const char ch = text[k];
    const bool separator = ch == ',' || (ch == '.' && grouping == Grouping::kCommaOrPoint);
    if (separator && !decimals && whole_part && digit(k - 1) && digit(k + 1) && digit(k + 2) && digit(k + 3) &&
        !digit(k + 4))
      continue;
    if (ch == ',' || ch == '.') decimals = true;
    if (ch >= '1' && ch <= '9' && !decimals) whole_part = true;
    kept += ch;
  }
  return ParseDecimal(kept);
}

// A raw value computed in floating point, brought into int range before the cast.
int ToRaw(double v) {
  if (!(v == v)) return 0;
  return static_cast<int>(std::clamp(v, -2.0e9, 2.0e9));
}

}  // namespace

// ---- NumField ----

void NumField::SetKind(int kind, std::string suffix) {
  kind_ = kind;
  suffix_ = std::move(suffix);
  Refresh();
}

void NumField::SetRange(int minimum, int maximum) {
  min_ = minimum;
  max_ = maximum;
  value_ = minimum;
}

void NumField::SetLanguage(UiLanguage lang) {
  lang_ = lang;
  if (locked_) Refresh();
}

bool NumField::SetValue(int raw) {
  if (raw < min_ || raw > max_) return false;
  value_ = raw;
  Refresh();
  return true;
}

int NumField::GetValue() {
  if (modified_) {
    const Converted c = Convert(text_);
    if (c.has_value && c.raw >= min_ && c.raw <= max_) value_ = c.raw;
    modified_ = false;
  }
  return value_;
}

void NumField::SetLocked(bool locked) {
  locked_ = locked;
  Refresh();
}

void NumField::Refresh() { text_ = locked_ ? kLockedFieldCaption.Pick(lang_) : DisplayText(); }

std::string NumField::DisplayText() const {
  const double x = value_ * scale_ - offset_;
  const double temperature_c = temperature_ - 50;
  switch (kind_) {
    case kNumDelayMs: return DelayText(value_);
    case kNumDelayMetres: return DelayMetresText(value_, temperature_c);
    case kNumDelayFeet: return DelayFeetText(value_, temperature_c);
    case kNumFrequency: return IntText(value_);
    case kNumShortTime: return AttackText(value_);
    case kNumInteger: return IntText(value_) + suffix_;
    case kNumBandwidth: return FormatNumber("%0.2f", value_ * scale_ + 0.05);
    case kNumLevel: return FormatNumber("%0.1f", x) + suffix_;
    case kNumQ: return FormatNumber("%0.3f", QTable()[static_cast<size_t>(std::clamp(value_, 0, kBandwidthMaxCode))]);
    case kNumScaledInteger: return IntText(static_cast<int>(value_ * scale_)) + suffix_;
    case kNumGate: return value_ == 0 ? std::string(kTextOff.en) : FormatNumber("%0.0f", x);
    case kNumLevelDbu: return FormatNumber("%0.1fdBu", x);
    case kNumLevelOffTop: return value_ == max_ ? std::string(kTextOff.en) : FormatNumber("%0.1f", x);
    case kNumLevelOffBottom:
      return value_ == min_ ? std::string(kTextOff.en) : FormatNumber("%0.1f", x) + suffix_;
    case kNumLevelOffTopSuffix:
      return value_ == max_ ? std::string(kTextOff.en) : FormatNumber("%0.1f", x) + suffix_;
    case kNumRatio:
    case kNumInverseRatio: {
      if (value_ == 1) return "1:1";
      const std::string n = IntText((value_ + 9) / 10) + "." + IntText((value_ + 9) % 10);
      return kind_ == kNumRatio ? n + ":1" : "1:" + n;
    }
    default: return IntText(value_);
  }
}

bool NumField::AcceptsChar(unsigned c) {
  return (c >= '0' && c <= '9') || c == 8 || c == 9 || c == '-' || c == '.' || c == ',' || c >= 0x80;
}

void NumField::EditText(std::string text) {
  text_ = std::move(text);
  modified_ = true;
}

NumField::Converted NumField::Convert(std::string_view text) const {
  Converted out;
  const bool off = text == "OFF";
  const double lo = min_ * scale_ - offset_;
  const double hi = max_ * scale_ - offset_;
  // The scaled rule: the engineering value limited to the range, back to raw. The small allowance keeps a
  // shown value such as -39.7 (raw 3) from truncating to the step below through rounding noise.
  const auto scaled = [&](double t) {
    t = std::clamp(t, std::min(lo, hi), std::max(lo, hi));
    return ToRaw((t + offset_) * 10 / (scale_ * 10) + 1e-6);
  };
  const auto limited = [&](int raw) { return std::clamp(raw, min_, max_); };
  // Text that holds no number (and is not the "OFF" a field shows) leaves the value as it is.
  const std::optional<double> number = ParseNumber(text, GroupingOf(kind_));
  if (!number && !off) {
    out.unreadable = true;
    return out;
  }
  const double typed = number.value_or(0);
  switch (kind_) {
    case kNumDelayMs:
    case kNumDelayMetres:
    case kNumDelayFeet: {
      const double t = typed;
      const double cs = 331 + 0.6 * (temperature_ - 50);
      double ms = t;
      if (kind_ == kNumDelayMetres) ms = t * 1000 / cs;
      if (kind_ == kNumDelayFeet) ms = t / 3.281 * 1000 / cs;
      out.has_value = true;
      if (t < 0) {
        out.out_of_range = true;
        out.raw = kind_ == kNumDelayMs ? min_ : limited(0);
        return out;
      }
      if (ms > max_ - kDelayFineCodes + 10) {
        out.raw = max_;
      } else if (ms > 10) {
        out.raw = ToRaw(ms - 10 + kDelayFineCodes);
      } else {
        out.raw = kind_ == kNumDelayMs ? ToRaw(ms * 48) : ToRaw(ms * 48 + 0.5);
      }
      out.raw = limited(out.raw);
      return out;
    }
    case kNumFrequency:
    case kNumInteger:
      if (kind_ == kNumFrequency && off) return out;
      out.has_value = true;
      out.raw = ToRaw(std::clamp(typed, static_cast<double>(min_), static_cast<double>(max_)));
      return out;
    case kNumShortTime: {
      double t = typed;
      if (t < 0.3) t = 0.3;
      if (t > max_ - 6) t = max_ - 6;
      // The small allowance keeps typed tenths such as 0.6 from truncating to the step below.
      if (t <= 0.9) {
        out.raw = ToRaw((t - 0.3) / 0.1 + 1e-9);
      } else if (t >= 1) {
        out.raw = ToRaw(t) + 6;
      } else {
        return out;
      }
      out.has_value = true;
      out.raw = limited(out.raw);
      return out;
    }
    case kNumBandwidth: {
      const double t = std::clamp(typed, 0.05, 3.0);
      out.has_value = true;
      out.raw = limited(ToRaw((t - 0.05 + 0.0000011) / scale_));
      return out;
    }
    case kNumQ: {
      const auto& q = QTable();
      const double t = std::clamp(typed, q[kBandwidthMaxCode], q[0]);
      out.has_value = true;
      out.raw = limited(QToBandwidthCode(t));
      return out;
    }
    case kNumScaledInteger: {
      const double t = std::clamp(typed, std::min(min_ * scale_, max_ * scale_),
                                  std::max(min_ * scale_, max_ * scale_));
      out.has_value = true;
      out.raw = ToRaw(t * scale_);
      return out;
    }
    case kNumLevel:
    case kNumGate:
    case kNumLevelDbu:
    case kNumLevelOffTop:
    case kNumLevelOffBottom:
    case kNumLevelOffTopSuffix: {
      double t = typed;
      if (off) {
        switch (kind_) {
          case kNumGate: t = -120; break;
          case kNumLevelDbu: t = 20; break;
          case kNumLevelOffTop:
          case kNumLevelOffTopSuffix: t = hi; break;
          default: t = lo; break;
        }
      }
      out.has_value = true;
      out.raw = scaled(t);
      if (kind_ == kNumLevelOffBottom || kind_ == kNumLevelOffTopSuffix) out.raw = limited(out.raw);
      return out;
    }
    default:
      return out;  // ratios and unknown kinds take no typed text
  }
}

NumField::CommitResult NumField::Commit() {
  CommitResult r;
  if (kind_ == kNumRatio || kind_ == kNumInverseRatio || locked_) return r;
  if (!modified_) {
    // A frequency stores the limited value of its text even when untouched.
    if (kind_ == kNumFrequency) {
      const Converted c = Convert(text_);
      if (c.has_value) value_ = c.raw;
    }
    return r;
  }
  const Converted c = Convert(text_);
  if (c.unreadable) {
    // Shown again as it was; the owner has nothing to take.
    modified_ = false;
    Refresh();
    return r;
  }
  r.out_of_range = c.out_of_range;
  if (c.has_value && c.raw >= min_ && c.raw <= max_) value_ = c.raw;
  // Stored and shown as committed: converting the shown text again could land one step lower.
  modified_ = false;
  Refresh();
  r.notify = true;
  return r;
}

bool NumField::Wheel(int delta) {
  if (locked_) return false;
  wheel_sum_ += delta;
  if (wheel_sum_ >= 120 || wheel_sum_ <= -120) {
    const int d = wheel_sum_ > 0 ? 1 : -1;
    int next = value_ + d;
    // Ratios above 2.0:1 exist only in half steps on the device: the wheel moves along them as the spin
    // does, so the field never shows a ratio the record does not hold.
    if ((kind_ == kNumRatio || kind_ == kNumInverseRatio) && value_ > 10)
      next = d > 0 ? value_ + 5 : value_ - (value_ < 16 ? 1 : 5);
    SetValue(std::clamp(next, min_, max_));
    wheel_sum_ = 0;
  }
  return true;
}

// ---- NumSpin ----

void NumSpin::SetRange(int minimum, int maximum) {
  min_ = minimum;
  max_ = maximum;
  if (buddy_) {
    buddy_->SetRange(minimum, maximum);
    kind_ = buddy_->Kind();
  }
}

int NumSpin::GetPos() {
  if (buddy_) position_ = buddy_->GetValue();
  return position_;
}

bool NumSpin::SetPos(int raw) {
  if (raw < min_ || raw > max_) return false;
  position_ = raw;
  if (buddy_) buddy_->SetValue(raw);
  return true;
}

void NumSpin::SetLocked(bool locked) {
  locked_ = locked;
  if (buddy_) buddy_->SetLocked(locked);
}

bool NumSpin::Step(int delta) {
  if (locked_ || !buddy_ || delta == 0) return false;
  const int current = buddy_->Modified() ? buddy_->GetValue() : position_;
  int next;
  if ((kind_ == kNumRatio || kind_ == kNumInverseRatio) && current > 10) {
    next = delta > 0 ? current + 5 : current - (current < 16 ? 1 : 5);
  } else {
    next = current + delta;
  }
  next = std::clamp(next, min_, max_);
  if (next != position_) {
    position_ = next;
    changed_ = true;
  }
  if (kind_ == kNumFrequency) {
    // Frequencies run along the grid, never more finely than it.
    const int shown = buddy_->Value();
    const int i = NearestGridIndex(next);
    if (shown < next) {
      next = std::min(static_cast<int>(GridFrequency(std::min(i + 1, kGridLast))), max_);
      SetPos(next);
    } else if (shown > next) {
      next = std::max(static_cast<int>(GridFrequency(i == 1 ? 1 : i - 1)), min_);
      SetPos(next);
    }
  }
  buddy_->SetValue(position_);
  return !held_;
}

int NumSpin::RepeatSteps(int n) {
  // Half a second at each pace before the next: 1, 2, 5, then 10 steps per repeat.
  constexpr int kPerPace = 500 / kFastRepeatMs;
  if (n < kPerPace) return 1;
  if (n < 2 * kPerPace) return 2;
  if (n < 3 * kPerPace) return 5;
  return 10;
}

bool NumSpin::Tick() {
  if (!changed_) return false;
  changed_ = false;
  return true;
}

bool NumSpin::Release() {
  held_ = false;
  return Tick();
}

}  // namespace zorvan
