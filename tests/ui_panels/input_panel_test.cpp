// The input panel driven like a user would: typing, spins, lists, buttons and faders.
#include "panel_fixture.h"

namespace zorvan::test {
namespace {

// Band indexes are zero-based, so index 2 is the third band the user sees.
constexpr int kBand2 = 2;  // band 3
// A band field's byte offset in a record is the EQ area's start, plus kBlockSize bytes for each
// earlier band, plus the field's place in the band. Band 2's type, for example, is at
// in_field::kEq + 2 * kBlockSize + eq_field::kType.
int BandByte(int b, int field) { return in_field::kEq + kBlockSize * b + field; }

TEST_F(PanelTest, TypeChangeCapsFrequencyAndSetsTheSpinRange) {
  struct Case {
    int start_freq;
    int type;
    int stored_freq;
    int min, max;
  };
  // A shelf clamps the stored frequency into its own range: low shelf 20 to 2000, high shelf 2000
  // to 20000. So 5000 under a low shelf stores 2000, 500 under a high shelf stores 2000, and
  // in-range values stay.
  const Case cases[] = {{5000, kLowShelf, 2000, 20, 2000},
                        {500, kHighShelf, 2000, 2000, 20000},
                        {500, kLowShelf, 500, 20, 2000},
                        {8000, kHighShelf, 8000, 2000, 20000}};
  Open(Region::kInput, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start_freq);
    // Every case starts from a peaking band, so choosing the shelf is a real type change.
    SetRecord(Region::kInput, 0, [&](uint8_t* r) {
      PutI16(r + BandByte(kBand2, eq_field::kFreq), c.start_freq);
      r[BandByte(kBand2, eq_field::kType)] = kPeaking;
    });
    Choose(In<QComboBox>(4370 + kBand2), c.type);
    EXPECT_EQ(U8(Region::kInput, 0, BandByte(kBand2, eq_field::kType)), c.type);
    EXPECT_EQ(I16(Region::kInput, 0, BandByte(kBand2, eq_field::kFreq)), c.stored_freq);
    auto* spin = In<NumSpinButton>(4330 + kBand2);
    int lo = 0, hi = 0;
    spin->spin().GetRange(lo, hi);
    EXPECT_EQ(lo, c.min);
    EXPECT_EQ(hi, c.max);
    EXPECT_EQ(spin->GetPos(), c.stored_freq);
    // A shelf hides the two controls that come back with Parameter and shows control 4380 instead.
    EXPECT_FALSE(In(4300 + kBand2)->isVisible());
    EXPECT_FALSE(In(4310 + kBand2)->isVisible());
    EXPECT_TRUE(In(4380 + kBand2)->isVisible());
  }
  // Back to "Parameter": bandwidth and Q return with the band's bandwidth; the frequency steps from 2000.
  SetRecord(Region::kInput, 0, [&](uint8_t* r) {
    PutI16(r + BandByte(kBand2, eq_field::kFreq), 5000);
    PutI16(r + BandByte(kBand2, eq_field::kBandwidth), 25);
    r[BandByte(kBand2, eq_field::kType)] = kPeaking;
  });
  // Going through the low shelf first clamps 5000 down to 2000, so back on peaking the stored
  // frequency is 2000. One spin step up must then land above 2000 and below 2200.
  Choose(In<QComboBox>(4370 + kBand2), kLowShelf);
  Choose(In<QComboBox>(4370 + kBand2), kPeaking);
  EXPECT_TRUE(In(4300 + kBand2)->isVisible());
  EXPECT_FALSE(In(4380 + kBand2)->isVisible());
  // Both texts come from the stored bandwidth code 25, not from defaults.
  EXPECT_EQ(In<NumEdit>(4310 + kBand2)->text(), "4.800");
  EXPECT_EQ(In<NumEdit>(4300 + kBand2)->text(), "0.30");
  SpinClick(In<NumSpinButton>(4330 + kBand2), +1);
  EXPECT_GT(I16(Region::kInput, 0, BandByte(kBand2, eq_field::kFreq)), 2000);
  EXPECT_LT(I16(Region::kInput, 0, BandByte(kBand2, eq_field::kFreq)), 2200);
}

TEST_F(PanelTest, BandOnOffAndBypassRestoreEachBandsGain) {
  Open(Region::kInput, 0);
  TypeInto(In<NumEdit>(4320 + 0), "-6");
  TypeInto(In<NumEdit>(4320 + 2), "6");
  // Gain codes are 400 + 10 per dB: -6 dB stores 340 and +6 dB stores 460.
  ASSERT_EQ(I16(Region::kInput, 0, BandByte(0, eq_field::kGain)), 340);
  ASSERT_EQ(I16(Region::kInput, 0, BandByte(2, eq_field::kGain)), 460);
  EXPECT_EQ(In<BitButton>(4390)->GetCheck(), 0);
  // A checked band button means the band is off. Band 0 at -6 dB is on, while band 1, untouched at
  // 0.0 dB, shows as off.
  EXPECT_EQ(In<BitButton>(4391)->GetCheck(), 1);  // band 2 at 0.0 dB is off

  // Band 1 off and on again.
  ClickWidget(In(4390));
  // Switching the band off stores 400. Switching it on restores the band's own 340, and the band's
  // fader follows.
  EXPECT_EQ(I16(Region::kInput, 0, BandByte(0, eq_field::kGain)), 400);
  EXPECT_EQ(In<NumEdit>(4320)->text(), "0.0");
  EXPECT_EQ(In<BitButton>(4390)->GetCheck(), 1);
  ClickWidget(In(4390));
  EXPECT_EQ(I16(Region::kInput, 0, BandByte(0, eq_field::kGain)), 340);
  EXPECT_EQ(In<BitmapSlider>(4870)->GetPos(), 340);
  // A band at 0.0 dB stays off.
  ClickWidget(In(4391));
  // A band already at 0.0 dB has no gain to restore, so the click leaves it at 400 and still off.
  EXPECT_EQ(I16(Region::kInput, 0, BandByte(1, eq_field::kGain)), 400);
  EXPECT_EQ(In<BitButton>(4391)->GetCheck(), 1);

  // Bypass: every band at 400, then each band's own gain back.
  auto* bypass = In<BitButton>(1093);
  EXPECT_EQ(bypass->GetCheck(), 0);
  ClickWidget(bypass);
  EXPECT_EQ(bypass->GetCheck(), 1);
  // While bypassed, every band reads 400 and shows off. Releasing bypass restores each band's own
  // gain, and band 1 keeps 400 and stays off.
  for (int b = 0; b < in_field::kEqBands; ++b) {
    EXPECT_EQ(I16(Region::kInput, 0, BandByte(b, eq_field::kGain)), 400) << b;
    EXPECT_EQ(In<BitButton>(4390 + b)->GetCheck(), 1) << b;
  }
  EXPECT_EQ(In<NumEdit>(4322)->text(), "0.0");
  ClickWidget(bypass);
  EXPECT_EQ(bypass->GetCheck(), 0);
  EXPECT_EQ(I16(Region::kInput, 0, BandByte(0, eq_field::kGain)), 340);
  EXPECT_EQ(I16(Region::kInput, 0, BandByte(2, eq_field::kGain)), 460);
  EXPECT_EQ(I16(Region::kInput, 0, BandByte(1, eq_field::kGain)), 400);
  EXPECT_EQ(In<BitButton>(4391)->GetCheck(), 1);
  EXPECT_EQ(In<NumEdit>(4322)->text(), "6.0");
}

TEST_F(PanelTest, AgcAndCompressorHoldEachOther) {
  struct Case {
    int field;
    const char* typed;
    int offset;
    int stored;
    const char* shown;
  };
  // Threshold -50 dB (300), target -20 dB (600), compressor level -10 dB (200, 700 on the AGC scale).
  const Case cases[] = {
      {2047, "-10", in_field::kAgcThreshold, 600, "-20.0"},   // not above the target
      {2047, "-60", in_field::kAgcThreshold, 200, "-60.0"},
      {4430, "0", in_field::kAgcTarget, 700, "-10.0"},        // not above compressor level + 50 dB
      {4430, "-70", in_field::kAgcTarget, 300, "-50.0"},      // not below the threshold
      {4420, "-25", in_field::kCompLevel, 100, "-20.0"},      // target - 50 dB
      {4420, "25", in_field::kCompLevel, 500, "OFF"},         // the top of the range is off
  };
  Open(Region::kInput, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // The three values are reset before every case, so each clamp is measured against the same
    // neighbours.
    SetRecord(Region::kInput, 1, [](uint8_t* r) {
      PutI16(r + in_field::kAgcThreshold, 300);
      PutI16(r + in_field::kAgcTarget, 600);
      PutI16(r + in_field::kCompLevel, 200);
    });
    TypeInto(In<NumEdit>(c.field), c.typed);
    EXPECT_EQ(I16(Region::kInput, 1, c.offset), c.stored);
    EXPECT_EQ(In<NumEdit>(c.field)->text(), c.shown);
  }
}

TEST_F(PanelTest, RatioSpinStepsWholeAndHalfRatios) {
  Open(Region::kInput, 0);
  // Code 11 shows 2.0:1. One spin step up stores 16 and shows 2.5:1, and one step down returns to
  // 11, so half a ratio moves the code by 5.
  SetRecord(Region::kInput, 0, [](uint8_t* r) { r[in_field::kCompRatio] = 11; });
  auto* spin = In<NumSpinButton>(1873);
  SpinClick(spin, +1);
  EXPECT_EQ(U8(Region::kInput, 0, in_field::kCompRatio), 16);
  EXPECT_EQ(In<NumEdit>(1872)->text(), "2.5:1");
  SpinClick(spin, -1);
  EXPECT_EQ(U8(Region::kInput, 0, in_field::kCompRatio), 11);
  EXPECT_EQ(In<NumEdit>(1872)->text(), "2.0:1");
}

TEST_F(PanelTest, CrossoverFrequenciesNeverCross) {
  Open(Region::kInput, 0);
  SetRecord(Region::kInput, 0, [](uint8_t* r) {
    PutI16(r + in_field::kCrossover + xover_field::kLoFreq, 100);
    PutI16(r + in_field::kCrossover + xover_field::kHiFreq, 3000);
  });
  // The low frequency is held at or below the high one (3000). Then, with the low at 3000, the
  // 1000 typed into the high field is raised to 3000.
  TypeInto(In<NumEdit>(4410), "5000");
  EXPECT_EQ(I16(Region::kInput, 0, in_field::kCrossover + xover_field::kLoFreq), 3000);
  EXPECT_EQ(In<NumEdit>(4410)->text(), "3000");
  TypeInto(In<NumEdit>(4411), "1000");
  EXPECT_EQ(I16(Region::kInput, 0, in_field::kCrossover + xover_field::kHiFreq), 3000);
  EXPECT_EQ(In<NumEdit>(4411)->text(), "3000");
}

TEST_F(PanelTest, TypingOutOfRangeOrUnparsable) {
  struct Case {
    int field;
    const char* typed;
    int offset;
    int stored;  // -1: unchanged
    const char* shown;
    bool message;
  };
  // Entries above the gain ranges are clamped: 25 dB stores 600, shown 20.0, and 30 dB stores 420,
  // shown 12.0. Only the negative delay, which clamps to the minimum 0, also reports.
  const Case cases[] = {
      {4320, "25", BandByte(0, eq_field::kGain), 600, "20.0", false},
      {4320, "-3.5", BandByte(0, eq_field::kGain), 365, "-3.5", false},
      {4404, "-1", in_field::kDelay, 0, "0.000", true},       // "Out of Range", the minimum
      {4404, "2.5", in_field::kDelay, 120, "2.500", false},
      {4405, "1", in_field::kDelay, 140, "1.002", false},     // metres
      {4437, "30", in_field::kGain, 420, "12.0", false},
      {4437, ".", in_field::kGain, -1, nullptr, false},       // unparsable: the value stays
      {4437, "abc", in_field::kGain, -1, nullptr, false},     // letters never reach the field
      {4290, "-", BandByte(0, eq_field::kFreq), -1, nullptr, false},
  };
  Open(Region::kInput, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // The value and text from before typing are kept, so the unparsable cases can check that both
    // stay as they were.
    const int before = I16(Region::kInput, 0, c.offset);
    const QString shown_before = In<NumEdit>(c.field)->text();
    messages_.clear();
    TypeInto(In<NumEdit>(c.field), c.typed);
    EXPECT_EQ(I16(Region::kInput, 0, c.offset), c.stored < 0 ? before : c.stored);
    EXPECT_EQ(In<NumEdit>(c.field)->text(), c.shown ? QString(c.shown) : shown_before);
    EXPECT_EQ(!messages_.empty(), c.message);
    if (c.message) EXPECT_EQ(messages_.front(), "Out of Range");
  }
}

TEST_F(PanelTest, DelayFieldsShowOneDelay) {
  Open(Region::kInput, 3);
  // One delay entered in metres stores code 140. Both delay spins and the two other delay fields
  // then show that same delay, each in its own unit.
  TypeInto(In<NumEdit>(4405), "1");  // metres
  EXPECT_EQ(I16(Region::kInput, 3, in_field::kDelay), 140);
  EXPECT_EQ(In<NumSpinButton>(4407)->GetPos(), 140);
  EXPECT_EQ(In<NumSpinButton>(4409)->GetPos(), 140);
  EXPECT_EQ(In<NumEdit>(4404)->text(), "2.917");
  EXPECT_EQ(In<NumEdit>(4406)->text(), "3.288");
}

TEST_F(PanelTest, FeedbackListStoresCodesAndShowsNullForOthers) {
  Open(Region::kInput, 0);
  auto* list = In<ComHeightBox>(4403);
  // List index 3 stores code 9: positions in the list are not the stored codes.
  Choose(list, 3);  // "Level 3"
  EXPECT_EQ(U8(Region::kInput, 0, in_field::kFeedback), 9);
  // A stored code with no entry in the list leaves a single "NULL" item with no selection, and the
  // record keeps 6. Choosing that item stores 0 and brings back the five-entry list.
  SetRecord(Region::kInput, 0, [](uint8_t* r) { r[in_field::kFeedback] = 6; });
  ASSERT_EQ(list->count(), 1);
  EXPECT_EQ(list->itemText(0), "NULL");
  EXPECT_EQ(list->currentIndex(), -1);
  EXPECT_EQ(U8(Region::kInput, 0, in_field::kFeedback), 6);
  Choose(list, 0);
  EXPECT_EQ(U8(Region::kInput, 0, in_field::kFeedback), 0);
  EXPECT_EQ(list->count(), 5);
}

TEST_F(PanelTest, DamagedRecordReportsAndChangesNothing) {
  Open(Region::kInput, 0);
  messages_.clear();
  // Three out-of-range bytes (frequency 30000, slope 9, type 7) raise "Set Pos Error!". The
  // controls do not take them on: the spin is not at 30000 and both combos have no selection. The
  // record keeps every damaged byte.
  SetRecord(Region::kInput, 0, [](uint8_t* r) {
    PutI16(r + in_field::kEq + eq_field::kFreq, 30000);  // band 1
    r[in_field::kCrossover + xover_field::kLoSlope] = 9;
    r[in_field::kEq + kBlockSize + eq_field::kType] = 7;  // band 2
  });
  ASSERT_FALSE(messages_.empty());
  EXPECT_EQ(messages_.front(), "Set Pos Error!");
  EXPECT_NE(In<NumSpinButton>(4330)->GetPos(), 30000);
  EXPECT_EQ(In<QComboBox>(4414)->currentIndex(), -1);
  EXPECT_EQ(In<QComboBox>(4371)->currentIndex(), -1);
  EXPECT_EQ(I16(Region::kInput, 0, in_field::kEq + eq_field::kFreq), 30000);
  EXPECT_EQ(U8(Region::kInput, 0, in_field::kCrossover + xover_field::kLoSlope), 9);
  EXPECT_EQ(U8(Region::kInput, 0, in_field::kEq + kBlockSize + eq_field::kType), 7);
  // The user's choice replaces the damaged slope.
  Choose(In<QComboBox>(4414), 2);
  EXPECT_EQ(U8(Region::kInput, 0, in_field::kCrossover + xover_field::kLoSlope), 2);
}

}  // namespace
}  // namespace zorvan::test
