// The device-wide settings record (system item 52), kept unpacked while edited and packed only to be sent.
#pragma once

#include <array>
#include <cstdint>

#include "core/protocol/records.h"

namespace zorvan {

using SettingsRecord = std::array<uint8_t, kSystemSettingsSize>;

inline constexpr int kSettingsInputs = 8;

// What one operating mode (conference or discussion) keeps for itself.
struct PrioritySet {
  std::array<uint8_t, kSettingsInputs> chairman{};  // per input A-H: 0 representative, 1 chairman
  uint8_t simultaneous = 7;                         // 0-8 meaning 1-9 open channels
  std::array<int16_t, kSettingsInputs> thresholds{};  // 500-1300: value x 0.1 - 120 dBu
  int16_t representative_attenuation = 200;            // 200-800: value x 0.1 - 80 dB, 200 = OFF
  int16_t cascade_attenuation = 200;

  bool operator==(const PrioritySet&) const = default;
};

struct SystemSettings {
  enum : uint8_t { kSlave = 0, kMaster = 1 };
  enum : uint8_t { kAnalog = 0, kDigital = 1 };
  enum : uint8_t { kConference = 0, kDiscussion = 1 };

  uint8_t device_mode = kMaster;
  uint8_t output_selection = kAnalog;
  uint8_t operating_mode = kConference;
  uint8_t optical_delay = 0;  // 0-11, steps of 3.09 ms
  int16_t reference = 860;    // 0 dBFS reference: 800 + 10 x level (6-24 dBu)
  PrioritySet conference;
  PrioritySet discussion;

  // Values at program start, and those of the console's reset-to-defaults action.
  static SystemSettings StartDefaults();
  static SystemSettings ResetDefaults();

  // The set the dialog's shared controls edit: the one of the current operating mode.
  PrioritySet& Current() { return operating_mode == kDiscussion ? discussion : conference; }
  const PrioritySet& Current() const { return operating_mode == kDiscussion ? discussion : conference; }

  // Packs into a record; bytes 16-21 are the device's and are left as the record holds them.
  void PackInto(SettingsRecord& rec) const;
  static SystemSettings Unpack(const SettingsRecord& rec);

  bool operator==(const SystemSettings&) const = default;
};

// The settings record at program start (reserved bytes zero) and after the reset to defaults (reserved
// bytes kept).
void SetSettingsStartDefaults(DeviceRecords& r);
void SetSettingsResetDefaults(DeviceRecords& r);

// 0 dBFS reference: the stored value for a level in dBu, and the level a stored value shows.
int16_t ReferenceFromLevel(int dbu);
int LevelFromReference(int16_t value);

}  // namespace zorvan
