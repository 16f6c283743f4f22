/*
 * Tests NumField, a text field that shows a raw integer code as a number in one of several display
 * kinds, and NumSpin, a spin control that steps a buddy NumField. Each test builds fields from a
 * FieldSetup, usually through MakeField, then drives them with EditText and Commit, Wheel,
 * SetValue or spin steps and checks GetValue or Value and Text. The tables fix how typed text is
 * read, clamped, rounded and shown back, including OFF and lock captions, unreadable input, and
 * comma or point separators under a decimal-comma locale.
 */
#include "core/filters/num_field.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/protocol/data_conver.h"
#include "core/comma_locale.h"

namespace zorvan {
namespace {

// One field's configuration: the display kind, the allowed raw range, the scale and offset applied
// to the raw code, and a suffix appended to the shown text.
struct FieldSetup {
  int kind;
  int min, max;
  double scale, offset;
  const char* suffix;
};

// SetValue comes last because a value outside the range is ignored, so the range must already be
// in place. For example, SetValue(601) on the band gain setup leaves the previous value.
NumField MakeField(const FieldSetup& s, int raw) {
  NumField f;
  f.SetKind(s.kind, s.suffix);
  f.SetRange(s.min, s.max);
  f.SetScale(s.scale);
  f.SetOffset(s.offset);
  f.SetValue(raw);
  return f;
}

constexpr FieldSetup kBandGain{kNumLevel, 0, 600, 0.1, 40, ""};
constexpr FieldSetup kBandwidth{kNumBandwidth, 0, 295, 0.01, 0, ""};
constexpr FieldSetup kQ{kNumQ, 0, 295, 0.01, 0, ""};
constexpr FieldSetup kDelay{kNumDelayMs, 0, 1470, 1, 0, ""};
constexpr FieldSetup kDelayMetres{kNumDelayMetres, 0, 1470, 1, 0, ""};
constexpr FieldSetup kDelayFeet{kNumDelayFeet, 0, 1470, 1, 0, ""};
// The same rule with offset 30 gives raw 177 as 17.7 − 30 = -12.3, and the suffix makes it
// "-12.3dB"; here the top raw code 500 shows OFF.
constexpr FieldSetup kCompLevel{kNumLevelOffTopSuffix, 0, 500, 0.1, 30, "dB"};
// Here OFF sits at the bottom code instead: raw 0 shows OFF and raw 1 shows 0.1 − 80 = -79.9dB.
constexpr FieldSetup kAgcLevel{kNumLevelOffBottom, 0, 1000, 0.1, 80, "dB"};
// Scale 1 with offset 120 shows raw 60 as -60 and raw 50 as -70, and raw 0 shows OFF.
constexpr FieldSetup kGate{kNumGate, 0, 130, 1, 120, ""};
constexpr FieldSetup kFrequency{kNumFrequency, 20, 20000, 1, 0, ""};
constexpr FieldSetup kAttack{kNumShortTime, 0, 206, 1, 0, ""};
constexpr FieldSetup kRatio{kNumRatio, 1, 191, 1, 0, ""};
constexpr FieldSetup kInverseRatio{kNumInverseRatio, 1, 191, 1, 0, ""};
// A plain integer kind whose suffix is appended after the number, for example "8 mics".
constexpr FieldSetup kCount{kNumInteger, 1, 8, 1, 0, " mics"};

TEST(NumField, TypedTextCommits) {
  struct Case {
    FieldSetup setup;
    int start;
    const char* typed;
    int raw;
    const char* shown;
    bool out_of_range;
  };
  // Typed text beyond the range is clamped, for example "25" on band gain to raw 600, shown 20.0.
  // Only the negative delay and distance rows expect out_of_range. On band gain, "OFF" becomes raw
  // 0 and on a frequency it keeps the current value. Q falls as raw rises: "100" clamps to raw 0,
  // shown 28.852.
  const Case cases[] = {
      {kBandGain, 400, "-3.5", 365, "-3.5", false},
      {kBandGain, 400, "25", 600, "20.0", false},
      {kBandGain, 400, "OFF", 0, "-40.0", false},
      {kBandwidth, 0, "0.3", 25, "0.30", false},
      {kBandwidth, 0, "5", 295, "3.00", false},
      {kBandwidth, 100, "0.01", 0, "0.05", false},
      {kQ, 25, "1.414", 95, "1.414", false},
      {kQ, 25, "100", 0, "28.852", false},
      {kQ, 25, "0.1", 295, "0.404", false},
      {kDelay, 0, "2.5", 120, "2.500", false},
      {kDelay, 300, "-1", 0, "0.000", true},
      {kDelay, 0, "10", 480, "10", false},
      {kDelay, 0, "250.7", 720, "250", false},
      {kDelay, 0, "5000", 1470, "1000", false},
      // 1 m at 343.6 m/s is 139.7 steps of 1/48 ms; distances round to the nearest step.
      {kDelayMetres, 0, "1", 140, "1.002", false},
      {kDelayMetres, 0, "-2", 0, "0.000", true},
      {kDelayFeet, 0, "10", 426, "10.01", false},
      {kCompLevel, 0, "OFF", 500, "OFF", false},
      {kCompLevel, 500, "-12.3", 177, "-12.3dB", false},
      {kAgcLevel, 500, "OFF", 0, "OFF", false},
      {kAgcLevel, 0, "-100", 0, "OFF", false},
      {kGate, 50, "OFF", 0, "OFF", false},
      {kGate, 0, "-60", 60, "-60", false},
      {kFrequency, 1000, "OFF", 1000, "1000", false},
      {kFrequency, 1000, "12", 20, "20", false},
      {kFrequency, 1000, "30000", 20000, "20000", false},
      {kAttack, 0, "0.1", 0, "0.3", false},
      {kAttack, 0, "0.6", 3, "0.6", false},
      {kAttack, 0, "0.7", 4, "0.7", false},
      {kAttack, 0, "0.9", 6, "0.9", false},
      {kAttack, 3, "0.95", 3, "0.6", false},
      {kAttack, 0, "50", 56, "50", false},
      {kAttack, 0, "999", 206, "200", false},
      {kCount, 1, "12", 8, "8 mics", false},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh field so no pending text or earlier commit carries over.
    NumField f = MakeField(c.setup, c.start);
    f.EditText(c.typed);
    const auto r = f.Commit();
    // Every row here changes or re-reads the value from text, so each commit must report a
    // notification.
    EXPECT_TRUE(r.notify) << c.typed;
    EXPECT_EQ(r.out_of_range, c.out_of_range) << c.typed;
    EXPECT_EQ(f.GetValue(), c.raw) << "kind " << c.setup.kind << " typed " << c.typed;
    EXPECT_EQ(f.Text(), c.shown) << "kind " << c.setup.kind << " typed " << c.typed;
    // After a commit the field holds no pending edit.
    EXPECT_FALSE(f.Modified());
  }
}

TEST(NumField, DisplayTexts) {
  struct Case {
    FieldSetup setup;
    int raw;
    const char* shown;
  };
  // Delay shows three decimals up to raw 480, which is 10 ms, and whole milliseconds above it.
  // Distance follows the same split: raw 480 shows 3.436 and raw 481 shows 4. Ratio codes show 1:1
  // at raw 1, 2.0:1 at raw 11 and 20.0:1 at raw 191. The dBu row gives 200 × 0.1 − 20 = 0.0dBu.
  const Case cases[] = {
      {kQ, 25, "4.800"},         {kDelay, 240, "5.000"},       {kDelay, 480, "10"},
      {kDelay, 1470, "1000"},    {kDelayMetres, 480, "3.436"}, {kDelayMetres, 481, "4"},
      {kCompLevel, 500, "OFF"},  {kAgcLevel, 0, "OFF"},        {kAgcLevel, 1, "-79.9dB"},
      {kRatio, 1, "1:1"},        {kRatio, 11, "2.0:1"},        {kRatio, 191, "20.0:1"},
      {kInverseRatio, 11, "1:2.0"}, {kAttack, 6, "0.9"},       {kAttack, 7, "1"},
      {{kNumLevelDbu, 0, 400, 0.1, 20, ""}, 200, "0.0dBu"},
      {{kNumLevelOffTop, 0, 600, 0.1, 60, ""}, 600, "OFF"},
      {{kNumScaledInteger, 0, 30, 1, 0, " s"}, 12, "12 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(MakeField(c.setup, c.raw).Text(), c.shown) << c.raw;
}

// Feeds each shown text back in as if typed, so display and parsing must agree on every raw code
// in the sweep.
TEST(NumField, EveryShownValueReadsBackToItself) {
  struct Sweep {
    FieldSetup setup;
    int last;  // up to where the shown text is precise enough to name one raw value
  };
  const Sweep sweeps[] = {{kBandGain, 600},    {kBandwidth, 295},    {kQ, 295},
                          {kCompLevel, 500},   {kAgcLevel, 1000},    {kGate, 130},
                          {kAttack, 206},      {kDelayMetres, 480},  {kDelayFeet, 480},
                          {{kNumLevel, 0, 420, 0.1, 30, "dB"}, 420},
                          {{kNumLevelOffBottom, 0, 255, 0.5, 60, "dB"}, 255}};
  for (const auto& w : sweeps) {
    // Distance and feet sweeps stop at 480 because above it the text drops to whole units and
    // several codes share one text.
    for (int raw = w.setup.min; raw <= w.last; ++raw) {
      NumField f = MakeField(w.setup, raw);
      // Q codes whose table entry equals the previous one share a text that reads back to the
      // lower code, so the higher code is skipped.
      if (w.setup.kind == kNumQ && raw > 0 && QTable()[raw] == QTable()[raw - 1]) continue;
      f.EditText(f.Text());
      f.Commit();
      ASSERT_EQ(f.Value(), raw) << "kind " << w.setup.kind << " text " << f.Text();
    }
  }
}

// Text without a number is never read as 0: the value stays, its text comes back and nobody is told.
TEST(NumField, UnreadableTextLeavesTheValue) {
  // A master-style level with OFF at the bottom: raw 300 shows 30.0 − 60 = -30.0.
  const FieldSetup master{kNumLevelOffBottom, 0, 720, 0.1, 60, ""};
  struct Case {
    FieldSetup setup;
    int start;
    const char* typed;
    const char* shown;
  };
  const Case cases[] = {
      {master, 0, "", "OFF"},         {master, 0, "-", "OFF"},       {master, 300, "--5", "-30.0"},
      {kBandGain, 365, "abc", "-3.5"}, {kBandGain, 365, ".", "-3.5"}, {kCount, 3, "abc", "3 mics"},
      {kDelay, 240, "", "5.000"},      {kFrequency, 1000, "", "1000"}, {kAttack, 3, "x", "0.6"},
      {kQ, 25, "-", "4.800"},          {kGate, 50, "", "-70"},
  };
  for (const auto& c : cases) {
    NumField f = MakeField(c.setup, c.start);
    f.EditText(c.typed);
    // Convert itself must report no value, so the commit falls back to the old value and not to
    // zero.
    EXPECT_FALSE(f.Convert(c.typed).has_value) << c.typed;
    EXPECT_FALSE(f.Commit().notify) << "kind " << c.setup.kind << " typed '" << c.typed << "'";
    EXPECT_EQ(f.GetValue(), c.start) << "kind " << c.setup.kind << " typed '" << c.typed << "'";
    EXPECT_EQ(f.Text(), c.shown) << "kind " << c.setup.kind << " typed '" << c.typed << "'";
    EXPECT_FALSE(f.Modified());
    // A pending unreadable text read before any commit leaves the value too.
    NumField g = MakeField(c.setup, c.start);
    g.EditText(c.typed);
    EXPECT_EQ(g.GetValue(), c.start) << c.typed;
  }
}

// Typed text on a ratio field is not parsed: the commit stays silent and raw 16 is kept.
TEST(NumField, RatioTextIsNotConverted) {
  NumField f = MakeField(kRatio, 16);
  f.EditText("3");
  EXPECT_FALSE(f.Commit().notify);
  EXPECT_EQ(f.GetValue(), 16);
}

TEST(NumField, UnmodifiedCommitStaysQuiet) {
  NumField gain = MakeField(kBandGain, 365);
  EXPECT_FALSE(gain.Commit().notify);
  // A frequency takes its shown value even untouched, without telling anyone.
  NumField freq = MakeField(kFrequency, 1000);
  // Narrowing the range while the text still reads 1000 lets the commit restore 1000 from the
  // text, with notify left false.
  freq.SetRange(20, 2000);  // value moves to the minimum, the text still shows 1000
  EXPECT_FALSE(freq.Commit().notify);
  EXPECT_EQ(freq.Value(), 1000);
}

// Locking replaces the number with a caption in the field's language and makes Wheel return false.
// Unlocking shows the number again.
TEST(NumField, LockShowsCaption) {
  NumField f = MakeField(kBandGain, 365);
  f.SetLocked(true);
  EXPECT_EQ(f.Text(), "Lock");
  f.SetLanguage(UiLanguage::kChinese);
  EXPECT_EQ(f.Text(), "锁定");
  EXPECT_FALSE(f.Wheel(120));
  f.SetLocked(false);
  EXPECT_EQ(f.Text(), "-3.5");
}

TEST(NumField, SetValueOutsideRangeIsIgnored) {
  NumField f = MakeField(kBandGain, 365);
  EXPECT_FALSE(f.SetValue(601));
  EXPECT_EQ(f.Value(), 365);
}

// Wheel deltas add up, and one raw unit moves per 120. A half notch of 60 returns true but moves
// nothing until the second half arrives.
TEST(NumField, WheelStepsOneRawUnitPer120) {
  NumField f = MakeField(kBandGain, 599);
  EXPECT_TRUE(f.Wheel(60));
  EXPECT_EQ(f.Value(), 599);
  EXPECT_TRUE(f.Wheel(60));
  EXPECT_EQ(f.Value(), 600);
  f.Wheel(120);
  EXPECT_EQ(f.Value(), 600);  // not past the range
  // From the clamped maximum, -240 is expected to land on 599, one unit below 600 and not 598.
  f.Wheel(-240);
  EXPECT_EQ(f.Value(), 599);
}

// AcceptsChar admits digits, minus, point and comma, plus the codes 8, 9 and 0xB4. It rejects
// letters, space and plus.
TEST(NumField, CharacterFilter) {
  // A comma is a decimal comma: dropping it would turn 2,5 into 25.
  for (unsigned c : {unsigned{'0'}, unsigned{'9'}, unsigned{'-'}, unsigned{'.'}, unsigned{','}, 8u, 9u, 0xB4u})
    EXPECT_TRUE(NumField::AcceptsChar(c)) << c;
  for (char c : {'a', 'O', ' ', '+'}) EXPECT_FALSE(NumField::AcceptsChar(static_cast<unsigned char>(c))) << c;
}

// Pairs a field with a NumSpin buddy. The range is set on the spin, and SetPos then pushes the
// position into the field.
struct SpinPair {
  NumField field;
  NumSpin spin;
  SpinPair(const FieldSetup& s, int raw) {
    field.SetKind(s.kind, s.suffix);
    field.SetScale(s.scale);
    field.SetOffset(s.offset);
    spin.SetBuddy(&field);
    spin.SetRange(s.min, s.max);
    spin.SetPos(raw);
  }
  // The first entry is the starting position, then the field's value after each step, so a clamp
  // shows as a repeated number.
  std::vector<int> Run(int delta, int steps) {
    std::vector<int> seen{spin.Position()};
    for (int i = 0; i < steps; ++i) {
      spin.Step(delta);
      seen.push_back(field.Value());
    }
    return seen;
  }
};

// Frequency steps follow a grid, not single raw units: from 20 the grid skips 26, and near 1000 it
// moves by about 30 Hz. Steps clamp at the range ends, and the last row reaches a narrowed maximum
// of 2000 in place of the next grid point.
TEST(NumSpin, FrequencyFollowsTheGrid) {
  EXPECT_EQ(SpinPair(kFrequency, 20).Run(+1, 7), (std::vector<int>{20, 21, 22, 23, 24, 25, 27, 28}));
  EXPECT_EQ(SpinPair(kFrequency, 1000).Run(+1, 4), (std::vector<int>{1000, 1030, 1060, 1090, 1123}));
  EXPECT_EQ(SpinPair(kFrequency, 1000).Run(-1, 2), (std::vector<int>{1000, 972, 944}));
  EXPECT_EQ(SpinPair(kFrequency, 20).Run(-1, 1), (std::vector<int>{20, 20}));
  EXPECT_EQ(SpinPair(kFrequency, 21).Run(-1, 2), (std::vector<int>{21, 20, 20}));
  EXPECT_EQ(SpinPair(kFrequency, 19585).Run(+1, 2), (std::vector<int>{19585, 20000, 20000}));
  EXPECT_EQ(SpinPair({kNumFrequency, 20, 2000, 1, 0, ""}, 1943).Run(+1, 2), (std::vector<int>{1943, 2000, 2000}));
}

// Ratio codes step by one below 2.0:1 (raw 11) and by five, which is half a ratio, above it: 11,
// 16, 21. Stepping down from 15, which lies off the half grid, gives 14. Other kinds step by one
// raw unit.
TEST(NumSpin, RatioStepsByHalves) {
  EXPECT_EQ(SpinPair(kRatio, 10).Run(+1, 3), (std::vector<int>{10, 11, 16, 21}));
  EXPECT_EQ(SpinPair(kRatio, 16).Run(-1, 2), (std::vector<int>{16, 11, 10}));
  EXPECT_EQ(SpinPair(kRatio, 15).Run(-1, 1), (std::vector<int>{15, 14}));
  EXPECT_EQ(SpinPair(kInverseRatio, 186).Run(+1, 2), (std::vector<int>{186, 191, 191}));
  EXPECT_EQ(SpinPair(kBandGain, 400).Run(+1, 2), (std::vector<int>{400, 401, 402}));
}

// The typed -3.5 is raw 365, so the step starts from that and gives 366, not 401, and the spin
// position follows.
TEST(NumSpin, StepStartsFromTypedText) {
  SpinPair p(kBandGain, 400);
  p.field.EditText("-3.5");
  p.spin.Step(+1);
  EXPECT_EQ(p.field.Value(), 366);
  EXPECT_EQ(p.spin.GetPos(), 366);
}

// A rejected SetPos leaves both the spin and the field unchanged.
TEST(NumSpin, SetPosOutsideRangeFails) {
  SpinPair p(kBandGain, 400);
  EXPECT_FALSE(p.spin.SetPos(700));
  EXPECT_EQ(p.spin.Position(), 400);
  EXPECT_EQ(p.field.Value(), 400);
}

// Without Press, each Step reports at once. While held, steps stay silent: Tick reports once when
// the value changed since the last report, and Release reports any change left over only once.
TEST(NumSpin, HeldButtonNotifiesOnTicksAndRelease) {
  SpinPair p(kBandGain, 400);
  EXPECT_TRUE(p.spin.Step(+1));  // keyboard: at once
  p.spin.Press();
  EXPECT_FALSE(p.spin.Step(+1));
  EXPECT_FALSE(p.spin.Step(+1));
  EXPECT_TRUE(p.spin.Tick());
  EXPECT_FALSE(p.spin.Tick());  // nothing changed since
  EXPECT_FALSE(p.spin.Step(+1));
  EXPECT_TRUE(p.spin.Release());
  EXPECT_FALSE(p.spin.Release());
}

// A locked spin neither steps nor changes the field, which shows its lock caption.
TEST(NumSpin, LockedSpinDoesNotStep) {
  SpinPair p(kBandGain, 400);
  p.spin.SetLocked(true);
  EXPECT_FALSE(p.spin.Step(+1));
  EXPECT_EQ(p.field.Value(), 400);
  EXPECT_EQ(p.field.Text(), "Lock");
}

}  // namespace
}  // namespace zorvan

namespace zorvan {
namespace {

// Qt sets the C library's locale from the environment. Under a decimal-comma locale the fields once showed
// "0,0" and dropped a typed comma ("2,5" became 25, "0,5" became 5).
TEST(NumField, NumbersReadAndShowTheSameInEveryLocale) {
  // CommaLocale switches the C library to a decimal-comma locale where one exists. The test is
  // skipped when none is active.
  test::CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no decimal-comma locale here (scripts/setup.sh generates de_DE.UTF-8)";
  struct Case {
    const char* typed;
    int raw;  // gain field: code x 0.1 - 30
    const char* shown;
  } cases[] = {
      {"2,5", 325, "2.5"}, {"0,5", 305, "0.5"}, {"-3,5", 265, "-3.5"}, {"-3.5", 265, "-3.5"},
      {"1,25", 312, "1.2"}, {" +4,0", 340, "4.0"}, {"2,5,1", 325, "2.5"},
  };
  for (const Case& c : cases) {
    NumField f;
    f.SetKind(kNumLevel);
    f.SetRange(0, 420);
    f.SetScale(0.1);
    f.SetOffset(30);
    f.SetValue(300);
    EXPECT_EQ(f.Text(), "0.0");
    for (const char* ch = c.typed; *ch; ++ch)
      EXPECT_TRUE(NumField::AcceptsChar(static_cast<unsigned char>(*ch)) || *ch == ' ' || *ch == '+') << *ch;
    f.EditText(c.typed);
    EXPECT_TRUE(f.Commit().notify) << c.typed;
    EXPECT_EQ(f.Value(), c.raw) << c.typed;
    EXPECT_EQ(f.Text(), c.shown) << c.typed;
  }
  // These helpers must write a point and no minus sign on a value that rounds to zero, whatever
  // the locale.
  EXPECT_EQ(GainText(265), "-3.5dB");
  EXPECT_EQ(FormatNumber("%0.2foct", 1.0 / 3), "0.33oct");
  EXPECT_EQ(FormatNumber("%0.1f", -0.04), "0.0");
  EXPECT_EQ(FormatInt("PEQ  %d", 1000), "PEQ  1000");
  // ParseDecimal reads a comma as the decimal point even before three digits, and rejects a lone
  // comma or a doubled minus.
  EXPECT_EQ(ParseDecimal("4,800").value_or(0), 4.8);
  EXPECT_FALSE(ParseDecimal(",").has_value());
  EXPECT_FALSE(ParseDecimal("--5").has_value());
}

// Whole-number fields read a comma or point before exactly three digits as a thousands separator; fields
// that show decimals read a comma as the decimal point. Typed text means the same under every locale.
TEST(NumField, ThousandsAndDecimalsByFieldKind) {
  // A whole-number field with a range of 50 to 5000, so "2,5" clamps to the minimum 50.
  constexpr FieldSetup kRelease{kNumInteger, 50, 5000, 1, 0, ""};
  struct Case {
    FieldSetup setup;
    const char* typed;
    int raw;
    const char* shown;
  };
  // On whole-number kinds, "1,000" and "1.000" both mean 1000, and a decimal part is dropped
  // ("99,5" gives 99). Delay reads "1,000" as 1000 ms (clamped to 1470) but "1.000" as 1 ms, which
  // is 48 raw. Gain and bandwidth read either separator as a decimal point.
  const Case cases[] = {
      {kFrequency, "1,000", 1000, "1000"},
      {kFrequency, "1.000", 1000, "1000"},
      {kFrequency, "10.000", 10000, "10000"},
      {kFrequency, "10,000", 10000, "10000"},
      {kFrequency, "1.000,5", 1000, "1000"},
      {kFrequency, "1,000,000", 20000, "20000"},
      {kFrequency, "1.0000", 20, "20"},  // four digits: a decimal point, 1 Hz, limited
      {kFrequency, "99,5", 99, "99"},
      {kRelease, "1,500", 1500, "1500"},
      {kRelease, "1.500", 1500, "1500"},
      {kRelease, "2,5", 50, "50"},
      {kDelay, "1,000", 1470, "1000"},
      {kDelay, "2,5", 120, "2.500"},
      {kDelay, "1.000", 48, "1.000"},  // what the field itself shows for 1 ms
      {kDelay, "1,000.5", 1470, "1000"},
      {kDelay, "0,500", 24, "0.500"},
      {kAttack, "0,5", 2, "0.5"},
      {kAttack, "1.000", 7, "1"},
      {kBandGain, "2,5", 425, "2.5"},
      {kBandGain, "1,000", 410, "1.0"},
      {kBandGain, "1.000", 410, "1.0"},
      {kBandwidth, "0,300", 25, "0.30"},
  };
  // Each case starts at the range minimum so every commit changes the value and must notify.
  const auto run = [&](const char* locale) {
    for (const Case& c : cases) {
      NumField f = MakeField(c.setup, c.setup.min);
      f.EditText(c.typed);
      EXPECT_TRUE(f.Commit().notify);
      EXPECT_EQ(f.GetValue(), c.raw) << locale << ": kind " << c.setup.kind << " typed " << c.typed;
      EXPECT_EQ(f.Text(), c.shown) << locale << ": kind " << c.setup.kind << " typed " << c.typed;
    }
  };
  // The C locale pass runs before the skip check, so it is tested even where no comma locale
  // exists.
  run("C");
  test::CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no decimal-comma locale here (scripts/setup.sh generates de_DE.UTF-8)";
  run("de_DE");
}

// Above 2.0:1 the device holds ratios in half steps: a wheel notch moves to the next one the record can
// hold, never to a ratio it cannot (2.1:1 shown while 2.5:1 was stored).
TEST(NumField, TheWheelOnARatioShowsAStoredRatio) {
  // Ratio codes below 11 step by a tenth. From 11 upward a wheel notch must land on a code that
  // NormaliseRatio leaves unchanged.
  NumField f;
  f.SetKind(kNumRatio);
  f.SetRange(1, kRatioMaxCode);
  f.SetValue(11);
  EXPECT_EQ(f.Text(), "2.0:1");
  f.Wheel(120);
  EXPECT_EQ(f.Value(), NormaliseRatio(f.Value()));
  EXPECT_EQ(f.Text(), "2.5:1");
  f.Wheel(120);
  EXPECT_EQ(f.Text(), "3.0:1");
  f.Wheel(-120);
  f.Wheel(-120);
  EXPECT_EQ(f.Text(), "2.0:1");
  f.Wheel(-120);
  EXPECT_EQ(f.Text(), "1.9:1");
}

}  // namespace
}  // namespace zorvan
