/*
 * Serialises a stored program as its parameter image, its 16-byte name and its 12-byte lock
 * record, in that order, and reads it back in the same order. Converts lock flags between one byte
 * per flag and the packed record, where the first bytes hold one bit per flag and bytes 6 to 11
 * hold the password. Also resets the device-wide records to their start values.
 */
#include "core/protocol/records.h"

#include <cstring>

namespace zorvan {

void ProgramSlot::WriteTo(uint8_t* out) const {
  image.WriteTo(out);
  std::memcpy(out + kImageSize, name.data(), kNameSize);
  std::memcpy(out + kImageSize + kNameSize, lock.data(), kLockRecordSize);
}

void ProgramSlot::ReadFrom(const uint8_t* in) {
  image.ReadFrom(in);
  std::memcpy(name.data(), in + kImageSize, kNameSize);
  std::memcpy(lock.data(), in + kImageSize + kNameSize, kLockRecordSize);
}

void UnpackLockBits(const uint8_t* bytes, int count, uint8_t* flags) {
  // Flag f is bit f % 8 of byte f / 8, lowest bit first: flag 10 is bit 2 of byte 1.
  for (int f = 0; f < count; ++f) flags[f] = (bytes[f / 8] >> (f % 8)) & 1;
}

void PackLockBits(const uint8_t* flags, int count, uint8_t* bytes) {
  // Only the bytes the flags occupy are cleared, (count + 7) / 8 of them (6 for 48 flags), because
  // the bits are then OR-ed in.
  for (int i = 0; i < (count + 7) / 8; ++i) bytes[i] = 0;
  for (int f = 0; f < count; ++f)
    if (flags[f]) bytes[f / 8] |= static_cast<uint8_t>(1u << (f % 8));
}

LockRecord LockFlags::ToRecord() const {
  LockRecord rec{};
  PackLockBits(flags.data(), kLockBitFlags, rec.data());
  // Bytes 6 to 11 take the password's characters, padded with spaces, and anything past six
  // characters is dropped: "ab" becomes 'a', 'b' and four spaces.
  for (int i = 0; i < 6; ++i)
    rec[6 + i] = password.empty() ? uint8_t{' '}
                                  : (i < static_cast<int>(password.size()) ? static_cast<uint8_t>(password[i])
                                                                           : uint8_t{' '});
  return rec;
}

void LockFlags::FromRecord(const LockRecord& rec) {
  UnpackLockBits(rec.data(), kLockBitFlags, flags.data());
  // The six raw password bytes are also kept in flags 48 to 53, beside the text FieldToText makes
  // of them.
  for (int i = 0; i < 6; ++i) flags[kLockBitFlags + i] = rec[6 + i];
  password = FieldToText(rec.data() + 6, 6);
}

void DeviceRecords::SetProgramNameDefault() {
  // Zeroed first so that every byte after "NULL" is zero, whatever the name held before.
  program_name.fill(0);
  TextToField("NULL", program_name.data(), kNameSize);
}

void DeviceRecords::SetStartDefaults() {
  SetProgramNameDefault();
  settings.fill(0);
  conference.fill(0);
  // Only the first 18 of the 23 conference bytes start at 1; the other five stay 0.
  for (int i = 0; i < 18; ++i) conference[i] = 1;
  startup_program = 0;
  network_name.fill(0);
  network_name_length = 0;
  version.fill(0);
  version_received = false;
}

}  // namespace zorvan
