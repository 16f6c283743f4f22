/*
 * Checks the packed system settings record byte by byte. A hand-built record fixes what the start
 * defaults must pack to, and the reset defaults are compared against that record. Each field is
 * then set to a distinct value to find its bytes, and a received record must survive Unpack
 * followed by PackInto unchanged. The level helpers convert between reference levels and codes,
 * and input outside the range is clamped.
 */
#include "core/operations/system_settings.h"

#include <gtest/gtest.h>

namespace zorvan {
namespace {

// Expected start record, written out byte by byte:
SettingsRecord StartRecordByHand() {
  SettingsRecord r{};
  r[0] = 0x01;  // master, analog, conference
  r[3] = 7;
  r[9] = 7;
  PutI16(&r[4], 200);
  PutI16(&r[6], 200);
  PutI16(&r[10], 600);
  PutI16(&r[12], 600);
  PutI16(&r[14], 860);
  for (int i = 0; i < 16; ++i) PutI16(&r[22 + 2 * i], 820);
  return r;
}

TEST(SystemSettings, StartDefaultsPackAsTheDeviceExpects) {
  DeviceRecords rec;
  // The 0xEE fill exposes any byte, reserved ones included, that SetSettingsStartDefaults leaves
  // unwritten.
  rec.settings.fill(0xEE);
  SetSettingsStartDefaults(rec);
  EXPECT_EQ(rec.settings, StartRecordByHand());
}

TEST(SystemSettings, ResetDefaultsChangeOnlyTheAttenuationsAndKeepReservedBytes) {
  DeviceRecords rec;
  SetSettingsStartDefaults(rec);
  // Bytes 16-21 get distinct values that the reset must keep, and byte 0 gets slave, digital and
  // discussion, which the reset must return to 0x01.
  for (int i = 16; i < 22; ++i) rec.settings[i] = static_cast<uint8_t>(0xA0 + i);
  rec.settings[0] = 0x06;
  SetSettingsResetDefaults(rec);
  SettingsRecord want = StartRecordByHand();
  PutI16(&want[4], 512);
  PutI16(&want[6], 512);
  PutI16(&want[10], 400);
  PutI16(&want[12], 400);
  for (int i = 16; i < 22; ++i) want[i] = static_cast<uint8_t>(0xA0 + i);
  EXPECT_EQ(rec.settings, want);
}

TEST(SystemSettings, FieldsLandAtTheirBytes) {
  SystemSettings s = SystemSettings::StartDefaults();
  s.device_mode = SystemSettings::kSlave;
  s.output_selection = SystemSettings::kDigital;
  s.operating_mode = SystemSettings::kDiscussion;
  s.optical_delay = 11;
  s.reference = 1040;
  // Chairman flags pack one bit per channel from bit 0, so channels 1 and 8 give 0x81 at byte 2.
  s.conference.chairman = {1, 0, 0, 0, 0, 0, 0, 1};
  s.discussion.chairman = {0, 1, 0, 0, 0, 0, 0, 0};
  s.conference.simultaneous = 0;
  s.discussion.simultaneous = 8;
  s.conference.representative_attenuation = 201;
  s.conference.cascade_attenuation = 202;
  s.discussion.representative_attenuation = 203;
  s.discussion.cascade_attenuation = 800;
  s.conference.thresholds[0] = 500;
  s.conference.thresholds[7] = 1300;
  s.discussion.thresholds[0] = 501;
  s.discussion.thresholds[7] = 1299;
  SettingsRecord r{};
  s.PackInto(r);
  EXPECT_EQ(r[0], 0x06);
  EXPECT_EQ(r[1], 11);
  EXPECT_EQ(r[2], 0x81);
  EXPECT_EQ(r[3], 0);
  EXPECT_EQ(GetI16(&r[4]), 201);
  EXPECT_EQ(GetI16(&r[6]), 202);
  EXPECT_EQ(r[8], 0x02);
  EXPECT_EQ(r[9], 8);
  EXPECT_EQ(GetI16(&r[10]), 203);
  EXPECT_EQ(GetI16(&r[12]), 800);
  EXPECT_EQ(GetI16(&r[14]), 1040);
  EXPECT_EQ(GetI16(&r[22]), 500);
  EXPECT_EQ(GetI16(&r[36]), 1300);
  EXPECT_EQ(GetI16(&r[38]), 501);
  EXPECT_EQ(GetI16(&r[52]), 1299);

  EXPECT_EQ(SystemSettings::Unpack(r), s);
  // Current() returns a reference to the block of the active operating mode, here discussion.
  EXPECT_EQ(&s.Current(), &s.discussion);
}

TEST(SystemSettings, ReceivedRecordRoundTripsByteForByte) {
  SettingsRecord r{};
  // Stepping by 37 makes each byte differ from its neighbours, so a shifted or swapped field
  // changes the output.
  for (int i = 0; i < kSystemSettingsSize; ++i) r[i] = static_cast<uint8_t>(i * 37 + 11);
  r[0] &= 0x07;  // bits 3-7 are always zero
  SettingsRecord out = r;  // reserved bytes 16-21 come from the received record
  SystemSettings::Unpack(r).PackInto(out);
  EXPECT_EQ(out, r);
}

TEST(SystemSettings, ReferenceLevel) {
  EXPECT_EQ(ReferenceFromLevel(6), 860);
  EXPECT_EQ(ReferenceFromLevel(24), 1040);
  // Levels outside 6..24 clamp to the code of the nearer end.
  EXPECT_EQ(ReferenceFromLevel(3), 860);
  EXPECT_EQ(ReferenceFromLevel(30), 1040);
  EXPECT_EQ(LevelFromReference(935), 13);
  EXPECT_EQ(LevelFromReference(1100), 24);
  EXPECT_EQ(LevelFromReference(860), 6);
  // Codes below 860, zero included, read as level 6.
  EXPECT_EQ(LevelFromReference(0), 6);
}

}  // namespace
}  // namespace zorvan
