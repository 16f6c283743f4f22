// What one simulated device keeps: its running program, the stored programs, lock records and the
// device-wide records. Plain data, so it can be saved, loaded and compared.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/protocol/parameter_image.h"
#include "core/protocol/records.h"

namespace zorvan {

struct DeviceMemory {
  uint8_t device_id = 1;
  ParameterImage running;                        // program 0
  std::array<uint8_t, kNameSize> running_name{};  // item 0 with program 0
  uint8_t current_program = 0;                   // last recalled program, 0 when none
  LockRecord current_lock{};                     // program 0: function and system locks, password
  LockRecord fixed_lock{};                       // program 31
  ProgramStore programs;                         // 1-30
  uint8_t startup_program = 0;
  std::array<uint8_t, kSystemSettingsSize> settings{};
  std::array<uint8_t, kConferenceRecordSize> conference{};
  std::vector<uint8_t> network_name;             // empty: the device answers 0x52

  // Factory state: default parameters everywhere, no names, no locks, no password.
  void SetFactoryState(uint8_t id);
  // A conference room set up for the demo: named channels, masters at 0 dB (the factory -48 dB leaves the
  // outputs' meters dark), a few equaliser moves and named programs.
  void SetDemoState();

  bool operator==(const DeviceMemory&) const;
};

// A lock record with no flags and no password (six spaces).
LockRecord EmptyLockRecord();

// The device's own settings record at power-on.
std::array<uint8_t, kSystemSettingsSize> DefaultSystemSettings();

// Fixed-size binary form used by the state file.
inline constexpr int kDeviceMemorySize = 1 + kImageSize + kNameSize + 1 + 2 * kLockRecordSize +
                                         kProgramCount * kProgramSlotSize + 1 + kSystemSettingsSize +
                                         kConferenceRecordSize + 1 + kNetworkNameMax;
void SerializeMemory(const DeviceMemory& m, uint8_t* out);
// False when a field is out of range; `m` is then unchanged.
bool DeserializeMemory(const uint8_t* in, DeviceMemory& m);

}  // namespace zorvan
