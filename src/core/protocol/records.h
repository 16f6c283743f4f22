// The stored programs, the lock flags and the device-wide records that sit beside the parameter image.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/protocol/parameter_image.h"

namespace zorvan {

inline constexpr int kProgramCount = 30;
inline constexpr int kFixedLockProgram = 31;
inline constexpr int kNameSize = 16;
inline constexpr int kLockRecordSize = 12;
inline constexpr int kProgramSlotSize = kImageSize + kNameSize + kLockRecordSize;  // 1884
inline constexpr int kLockFlagCount = 54;
inline constexpr int kLockBitFlags = 48;
inline constexpr int kSystemSettingsSize = 54;
inline constexpr int kConferenceRecordSize = 23;
inline constexpr int kNetworkNameMax = 255;
inline constexpr int kVersionSize = 8;
inline constexpr int kMeterCount = 16;
inline constexpr int kMaxDeviceId = 250;

using LockRecord = std::array<uint8_t, kLockRecordSize>;

struct ProgramSlot {
  ParameterImage image;
  std::array<uint8_t, kNameSize> name{};
  LockRecord lock{};

  void WriteTo(uint8_t* out1884) const;
  void ReadFrom(const uint8_t* in1884);
};

// The console's mirror of the device's 30 programs; index 0 is program 1.
struct ProgramStore {
  std::array<ProgramSlot, kProgramCount> all{};
  ProgramSlot& Program(int p) { return all[p - 1]; }
  const ProgramSlot& Program(int p) const { return all[p - 1]; }
};

// 48 lock flags (one byte each, 0 or 1) and the six password characters as last received.
struct LockFlags {
  std::array<uint8_t, kLockFlagCount> flags{};
  std::string password;  // trimmed; empty when none is set

  // The 12-byte wire form; six spaces stand for no password.
  LockRecord ToRecord() const;
  // Takes flags 0-47 and the password bytes from a received record.
  void FromRecord(const LockRecord& rec);
  void Clear() {
    flags.fill(0);
    password.clear();
  }
};

// Flags set by the program loaded in the device, which the lock dialog may not clear.
struct FixedLockFlags {
  std::array<uint8_t, kLockBitFlags> flags{};
};

// Flags 0..n-1 from the first bytes of a record, one bit each.
void UnpackLockBits(const uint8_t* bytes, int count, uint8_t* flags);
void PackLockBits(const uint8_t* flags, int count, uint8_t* bytes);

// Device-wide records that travel with their own system items, never diff-scanned.
struct DeviceRecords {
  std::array<uint8_t, kNameSize> program_name{};  // current program (item 0, program 0)
  std::array<uint8_t, kSystemSettingsSize> settings{};
  std::array<uint8_t, kConferenceRecordSize> conference{};
  uint8_t startup_program = 0;
  std::array<uint8_t, kNetworkNameMax> network_name{};
  int network_name_length = 0;
  std::array<uint8_t, kVersionSize> version{};
  bool version_received = false;

  void SetStartDefaults();
  // ProgramName "NULL", as at start and after a reset to defaults.
  void SetProgramNameDefault();
};

// The device-ID table: the IDs offered for connecting. All of 1-250 at start; a search clears it and marks
// each ID that answers.
struct DeviceIdTable {
  std::array<bool, kMaxDeviceId + 1> found{};
  void Reset() { found.fill(false); }
  void OfferAll() {
    found.fill(true);
    found[0] = false;
  }
};

}  // namespace zorvan
