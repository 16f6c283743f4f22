/*
 * Checks the meter model. LevelStep maps a dBu level to a step from 0 to 8. Propagate carries
 * per-input levels through a parameter image's gains, mutes, crosspoints, masters, gates and
 * limiters to input and output levels, and can also fill indicator flags. MeterRecord builds a
 * whole record for a given time. The fixture starts from factory defaults with every master at 0
 * dB.
 */
#include "device/meters.h"

#include <gtest/gtest.h>

#include <set>

namespace zorvan {
namespace {

class MetersTest : public ::testing::Test {
 protected:
  MetersTest() {
    SetFactoryDefaults(image);
    // Both masters at 0 dB so the signal reaches the outputs unattenuated.
    for (int ch = 0; ch < kChannels; ++ch) {
      // Masters of 600 mean 0 dB and 500 means -10 dB, so the scale is 10 units per dB.
      image.SetI16(Region::kInput, ch, in_field::kMaster, 600);
      image.SetI16(Region::kOutput, ch, out_field::kMaster, 600);
    }
  }
  std::array<double, kChannels> Flat(double dbu) {
    std::array<double, kChannels> a;
    a.fill(dbu);
    return a;
  }
  ParameterImage image;
};

TEST_F(MetersTest, LevelStepScale) {
  // Silence and -75 give step 0, -60 gives 1, -41 gives 2, -0.5 gives 6 and 0 gives 7. Anything
  // from +10 up is capped at 8.
  const std::pair<double, int> cases[] = {{kSilenceDbu, 0}, {-75, 0}, {-60, 1}, {-41, 2}, {-0.5, 6}, {0, 7}, {10, 8}, {30, 8}};
  for (const auto& [dbu, step] : cases) EXPECT_EQ(LevelStep(dbu), step) << dbu;
}

TEST_F(MetersTest, DiagonalRoutingCarriesEachInputToItsOutput) {
  auto in = Flat(kSilenceDbu);
  in[2] = -20;
  const auto lv = Propagate(image, in);
  EXPECT_NEAR(lv.in[2], -20, 1e-9);
  // A crosspoint of 120 and a gain of 300 both mean 0 dB, so input 3 reaches output 3 at -20.
  EXPECT_NEAR(lv.out[2], -20, 1e-9);  // crosspoint 120 = 0 dB, gains 300 = 0 dB
  EXPECT_LE(lv.out[3], kSilenceDbu);
}

TEST_F(MetersTest, GainsMutesCrosspointsAndMastersShapeTheOutput) {
  // A gain of 360 gives +6 dB and a crosspoint of 108 gives -6 dB. Input 1 at -30 therefore meters
  // -24, and output 6 gets -24 - 6 - 10 = -40.
  image.SetI16(Region::kInput, 0, in_field::kGain, 360);    // +6 dB
  image.SetU8(Region::kInput, 0, in_field::kCrosspoint + 5, 108);  // input 1 to output 6 at -6 dB
  image.SetI16(Region::kOutput, 5, out_field::kMaster, 500);       // -10 dB
  image.SetU8(Region::kInput, 1, in_field::kOn, 0);                // input 2 muted
  auto in = Flat(kSilenceDbu);
  in[0] = -30;
  in[1] = -30;
  const auto lv = Propagate(image, in);
  EXPECT_NEAR(lv.in[0], -24, 1e-9);
  EXPECT_NEAR(lv.out[5], -24 - 6 - 10, 1e-9);
  EXPECT_LE(lv.in[1], kSilenceDbu);
  EXPECT_LE(lv.out[1], kSilenceDbu);
  // Master off silences the outputs but the input meters still show the channel.
  image.SetI16(Region::kInput, 0, in_field::kMaster, 0);
  const auto off = Propagate(image, in);
  EXPECT_NEAR(off.in[0], -24, 1e-9);
  EXPECT_LE(off.out[5], kSilenceDbu);
}

TEST_F(MetersTest, IndicatorBits) {
  image.SetI16(Region::kOutput, 0, out_field::kLimThreshold, 250);  // limiter at -5 dBu
  image.SetU8(Region::kInput, 3, in_field::kNoiseGate, 60);        // gate at -60 dBu
  auto in = Flat(-10);
  in[0] = 25;   // clips
  in[3] = -70;  // below its gate
  std::array<uint8_t, kMeterCount> flags{};
  const auto lv = Propagate(image, in, &flags);
  // Input 1 at +25 sets both C and B. Input 4 at -70 sits below its -60 gate, so its B is clear
  // and it meters silence.
  EXPECT_TRUE(flags[0] & meter_bit::kC);
  EXPECT_TRUE(flags[0] & meter_bit::kB);
  EXPECT_FALSE(flags[3] & meter_bit::kB);
  EXPECT_LE(lv.in[3], kSilenceDbu);
  // Flags 0 to 7 belong to the inputs and 8 onward to the outputs. Output 1 is held at its -5
  // limit, while output 2 at -10 stays under its limit.
  EXPECT_TRUE(flags[8] & meter_bit::kB);  // output 1 limiting
  EXPECT_NEAR(lv.out[0], -5, 1e-6);
  EXPECT_FALSE(flags[9] & meter_bit::kB);
}

TEST_F(MetersTest, MeterRecordMovesOverTimeAndStaysInRange) {
  std::set<std::array<uint8_t, kMeterCount>> seen;
  for (int i = 0; i < 200; ++i) {
    // Every byte keeps its low nibble at 8 or below and its top bit clear. More than 20 distinct
    // records across the 200 times show that the meters move.
    const auto rec = MeterRecord(image, i * 0.25);
    for (uint8_t b : rec) {
      EXPECT_LE(b & 0x0F, 8);
      EXPECT_EQ(b & 0x80, 0);
    }
    seen.insert(rec);
  }
  EXPECT_GT(seen.size(), 20u);
}

}  // namespace
}  // namespace zorvan
