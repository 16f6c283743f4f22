// The settings keys: every key's printed value reads back unchanged, values land in the right bytes of the
// packed record, and bad values change nothing.
#include <gtest/gtest.h>

#include "core/operations/settings_keys.h"
#include "core/protocol/bytes.h"

namespace zorvan {
namespace {

// Fields are set away from both StartDefaults and ResetDefaults, so a key that fails to print or
// read its field leaves a visible difference. Channel 4 (index 3) is marked chairman. One
// simultaneous channel is stored as 0. The cascade attenuation is 201, the code just above "off"
// (200), and a discussion threshold is 1299.
DeviceWideSettings Mixed() {
  DeviceWideSettings s;
  s.system = SystemSettings::StartDefaults();
  s.system.reference = 1000;
  s.system.optical_delay = 5;
  s.system.operating_mode = SystemSettings::kDiscussion;
  s.system.conference.chairman[3] = 1;
  s.system.discussion.thresholds[6] = 1299;
  s.system.discussion.simultaneous = 0;
  s.system.conference.cascade_attenuation = 201;
  s.startup_program = 30;
  s.network_name = "Room 4";
  s.conference = ConferenceRecord::StartDefaults();
  s.conference.response = 17;
  s.conference.release = 99;
  s.conference.protocol = 1;
  return s;
}

TEST(SettingsKeys, EveryPrintedValueReadsBackUnchanged) {
  const DeviceWideSettings s = Mixed();
  // The copy starts from different system, program, name and conference values, so any field that
  // ends up equal to s must have been carried by its key's printed text.
  DeviceWideSettings copy = Mixed();
  copy.system = SystemSettings::ResetDefaults();
  copy.startup_program = 0;
  copy.network_name.clear();
  copy.conference = ConferenceRecord::StartDefaults();
  // Device mode first: a slave's output rule depends on it.
  for (const SettingsKeyInfo& k : SettingsKeys()) {
    std::string error;
    // A printed value that its own key refuses fails the test here, showing the key name and the
    // message ApplySettingsKey wrote into error.
    ASSERT_TRUE(ApplySettingsKey(copy, k.name, FormatSettingsKey(s, k.name), error)) << k.name << ": " << error;
  }
  // Whole structs are compared, so every field that differs between the reset copy and s has to be
  // reachable through some key.
  EXPECT_EQ(copy.system, s.system);
  EXPECT_EQ(copy.conference, s.conference);
  EXPECT_EQ(copy.startup_program, 30);
  EXPECT_EQ(copy.network_name, "Room 4");
}

// Worked numbers from the cases. Reference levels 6 and 24 pack as 860 and 1040, ten codes per
// level. Thresholds take ten codes per dB: -70 gives 500, -38.0 gives 820 and 10.0 gives 1300. For
// attenuation, 800 is 0 dB, -20.0 gives 600, -59.9 gives 201 and "off" gives 200. A channel count
// is stored minus one, so "9" gives 8. Each chairman channel is one bit from bit 0, so C gives
// 0x04 and H gives 0x80.
TEST(SettingsKeys, ValuesLandInTheirBytesOfTheRecord) {
  struct Case {
    const char* key;
    const char* value;
    int offset;
    int width;  // 1 byte or 2 (little-endian)
    int expected;
  } cases[] = {
      {"reference", "6", 14, 2, 860},
      {"reference", "24", 14, 2, 1040},
      {"conference.threshold.A", "-38.0", 22, 2, 820},
      {"conference.threshold.A", "-70", 22, 2, 500},
      {"discussion.threshold.H", "10.0", 52, 2, 1300},
      {"conference.attenuation.representative", "off", 4, 2, 200},
      {"conference.attenuation.cascade", "-20.0", 6, 2, 600},
      {"discussion.attenuation.representative", "-59.9", 10, 2, 201},
      {"discussion.attenuation.cascade", "0", 12, 2, 800},
      {"conference.priority.C", "chairman", 2, 1, 0x04},
      {"discussion.priority.H", "chairman", 8, 1, 0x80},
      {"conference.channels", "1", 3, 1, 0},
      {"discussion.channels", "9", 9, 1, 8},
      {"optical-delay", "11", 1, 1, 11},
      {"operating-mode", "discussion", 0, 1, 0x05},
      {"output", "digital", 0, 1, 0x03},
      {"device-mode", "slave", 0, 1, 0x02},
  };
  for (const Case& c : cases) {
    // Every case starts from fresh StartDefaults, whose byte 0 is 0x01, so each byte-0 case shows
    // one key alone. Discussion adds 0x04, giving 0x05. Digital adds 0x02, giving 0x03. Slave
    // clears 0x01 and forces digital, giving 0x02.
    DeviceWideSettings s;
    s.system = SystemSettings::StartDefaults();
    std::string error;
    ASSERT_TRUE(ApplySettingsKey(s, c.key, c.value, error)) << c.key << " " << c.value << ": " << error;
    // The record is zero-initialised, so only the bytes that PackInto writes hold values.
    SettingsRecord rec{};
    s.system.PackInto(rec);
    // Width 1 reads the byte as stored; width 2 reads the two little-endian bytes at the offset
    // through GetI16.
    const int got = c.width == 1 ? rec[c.offset] : GetI16(&rec[c.offset]);
    EXPECT_EQ(got, c.expected) << c.key << " " << c.value;
  }
}

TEST(SettingsKeys, BadValuesAndRefusedChangesLeaveEverythingAsItWas) {
  struct Case {
    const char* key;
    const char* value;
  } cases[] = {
      {"nope", "1"},
      {"reference", "5"},
      {"reference", "25"},
      {"reference", "6.0"},
      {"reference", ""},
      {"conference.threshold.B", "-70.1"},
      {"conference.threshold.B", "10.1"},
      {"conference.threshold.B", "-38.05"},
      {"conference.threshold.B", "1e1"},
      {"conference.threshold.B", "-"},
      {"conference.attenuation.cascade", "-60"},
      {"conference.attenuation.cascade", "0.1"},
      {"conference.attenuation.cascade", "OFF "},
      {"conference.channels", "10"},
      {"discussion.priority.A", "Chairman"},
      {"startup-program", "-1"},
      {"network-name", "caf\xc3\xa9"},
      {"network-name", "tab\there"},
      {"camera.release", "0.9"},
      {"camera.response", "3.1"},
      {"camera.address.A", "0"},
      {"camera.protocol", "visca"},
  };
  // The start is Mixed rather than the defaults, so a refused value that had reset a field to its
  // default would still show up as a difference.
  const DeviceWideSettings start = Mixed();
  for (const Case& c : cases) {
    DeviceWideSettings s = start;
    std::string error;
    // The cases cover:
    EXPECT_FALSE(ApplySettingsKey(s, c.key, c.value, error)) << c.key << " \"" << c.value << "\"";
    // Every refusal must explain itself in a non-empty message that fits on one line.
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(s.system, start.system);
    EXPECT_EQ(s.network_name, start.network_name);
    EXPECT_EQ(s.conference, start.conference);
  }
}

TEST(SettingsKeys, ASlaveOutputsDigitallyOnly) {
  DeviceWideSettings s;
  s.system = SystemSettings::StartDefaults();
  std::string error;
  ASSERT_TRUE(ApplySettingsKey(s, "device-mode", "slave", error));
  // Switching to slave changes the stored output to digital, and a later analog value is refused
  // without touching output_selection.
  EXPECT_EQ(FormatSettingsKey(s, "output"), "digital");
  EXPECT_FALSE(ApplySettingsKey(s, "output", "analog", error));
  EXPECT_EQ(s.system.output_selection, SystemSettings::kDigital);
  // Back on master the output stays digital until it is set again, and only then is analog
  // accepted.
  ASSERT_TRUE(ApplySettingsKey(s, "device-mode", "master", error));
  EXPECT_EQ(FormatSettingsKey(s, "output"), "digital") << "master keeps the output as it was";
  EXPECT_TRUE(ApplySettingsKey(s, "output", "analog", error));

  // Here a slave is built with analog output directly, a combination the keys above refuse to set.
  // ShownOutput reports kNone for it rather than either output.
  SystemSettings slave_analog;
  slave_analog.device_mode = SystemSettings::kSlave;
  slave_analog.output_selection = SystemSettings::kAnalog;
  EXPECT_EQ(ShownOutput(slave_analog), OutputShown::kNone);
}

TEST(SettingsKeys, ReceivedCodesPrintByTheirRules) {
  DeviceWideSettings s;
  struct Case {
    int16_t reference;
    const char* level;
  } refs[] = {{860, "6"}, {935, "13"}, {1040, "24"}, {1100, "24"}, {700, "6"}};
  for (const Case& c : refs) {
    s.system.reference = c.reference;
    EXPECT_EQ(FormatSettingsKey(s, "reference"), c.level) << c.reference;
  }
  EXPECT_EQ(AttenuationText(200), "off");
  EXPECT_EQ(AttenuationText(600), "-20.0");
  EXPECT_EQ(AttenuationText(800), "0.0");
  EXPECT_EQ(ThresholdText(820), "-38.0");
  EXPECT_EQ(ThresholdText(1300), "10.0");
  // 1195 is five codes below 1200 (0 dB), so it prints with its sign as -0.5.
  EXPECT_EQ(ThresholdText(1195), "-0.5");
}

TEST(SettingsKeys, NetworkNamesAreTrimmedAndMayBeEmpty) {
  EXPECT_EQ(NetworkNameToSend("  Hall 2  "), "Hall 2");
  EXPECT_EQ(NetworkNameToSend("   "), "");
  // Names longer than 255 characters are cut to 255 after trimming.
  EXPECT_EQ(NetworkNameToSend(std::string(300, 'x')).size(), 255u);
  DeviceRecords r;
  const std::string stored = " Lobby ";
  std::copy(stored.begin(), stored.end(), r.network_name.begin());
  // StoredNetworkName reads only network_name_length bytes of the fixed array and trims the spaces
  // at both ends.
  r.network_name_length = static_cast<int>(stored.size());
  EXPECT_EQ(StoredNetworkName(r), "Lobby");
  // CJK characters are refused even though they are printable; '~' is accepted.
  EXPECT_FALSE(IsNetworkNameChar(U'中'));
  EXPECT_TRUE(IsNetworkNameChar(U'~'));
}

}  // namespace
}  // namespace zorvan
