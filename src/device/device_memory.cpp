/*
 * Fills, compares and stores a simulated device's memory. SetFactoryState and SetDemoState set up
 * a DeviceMemory, operator== compares it field by field and slot by slot, and SerializeMemory and
 * DeserializeMemory move it to and from a fixed-size block. Both walk the fields in the same
 * order, whose sizes kDeviceMemorySize adds up.
 */
#include "device/device_memory.h"

#include <algorithm>
#include <cstring>

namespace zorvan {

LockRecord EmptyLockRecord() {
  LockRecord r{};
  for (int i = 6; i < kLockRecordSize; ++i) r[i] = ' ';
  return r;
}

std::array<uint8_t, kSystemSettingsSize> DefaultSystemSettings() {
  std::array<uint8_t, kSystemSettingsSize> s{};
  s[0] = 0x01;  // master, analog output, conference mode
  s[1] = 0;     // optical delay
  s[2] = 0;     // all representatives
  s[3] = 7;     // eight open channels
  PutI16(&s[4], 200);
  PutI16(&s[6], 200);
  s[8] = 0;
  s[9] = 7;
  PutI16(&s[10], 600);
  PutI16(&s[12], 600);
  PutI16(&s[14], 860);  // 6 dBu
  // The loop's last value sits at offset 22 + 2 × 15 = 52, so the record must be at least 54 bytes
  // long.
  for (int i = 0; i < 16; ++i) PutI16(&s[22 + 2 * i], 820);
  return s;
}

void DeviceMemory::SetFactoryState(uint8_t id) {
  device_id = id;
  SetFactoryDefaults(running);
  running_name.fill(0);
  current_program = 0;
  current_lock = EmptyLockRecord();
  fixed_lock = EmptyLockRecord();
  for (auto& slot : programs.all) {
    SetFactoryDefaults(slot.image);
    slot.name.fill(0);
    slot.lock = EmptyLockRecord();
  }
  startup_program = 0;
  settings = DefaultSystemSettings();
  conference.fill(0);
  // This runs after the fill, which would otherwise wipe it: the first 18 conference bytes end as
  // 1 and the rest as 0.
  for (int i = 0; i < 18; ++i) conference[i] = 1;
  network_name.clear();
}

// The scalar and record fields are checked first, then each stored program from 1 to kProgramCount
// by image, name and lock; the first mismatch returns false.
bool DeviceMemory::operator==(const DeviceMemory& o) const {
  if (device_id != o.device_id || !(running == o.running) || running_name != o.running_name ||
      current_program != o.current_program || current_lock != o.current_lock || fixed_lock != o.fixed_lock ||
      startup_program != o.startup_program || settings != o.settings || conference != o.conference ||
      network_name != o.network_name)
    return false;
  for (int p = 1; p <= kProgramCount; ++p) {
    const auto& a = programs.Program(p);
    const auto& b = o.programs.Program(p);
    if (!(a.image == b.image) || a.name != b.name || a.lock != b.lock) return false;
  }
  return true;
}

// out must have room for kDeviceMemorySize bytes; p walks it field by field in the order
// DeserializeMemory reads back.
void SerializeMemory(const DeviceMemory& m, uint8_t* out) {
  uint8_t* p = out;
  *p++ = m.device_id;
  m.running.WriteTo(p);
  p += kImageSize;
  std::memcpy(p, m.running_name.data(), kNameSize);
  p += kNameSize;
  *p++ = m.current_program;
  std::memcpy(p, m.current_lock.data(), kLockRecordSize);
  p += kLockRecordSize;
  std::memcpy(p, m.fixed_lock.data(), kLockRecordSize);
  p += kLockRecordSize;
  for (int i = 1; i <= kProgramCount; ++i) {
    m.programs.Program(i).WriteTo(p);
    p += kProgramSlotSize;
  }
  *p++ = m.startup_program;
  std::memcpy(p, m.settings.data(), kSystemSettingsSize);
  p += kSystemSettingsSize;
  std::memcpy(p, m.conference.data(), kConferenceRecordSize);
  p += kConferenceRecordSize;
  *p++ = static_cast<uint8_t>(m.network_name.size());
  std::memset(p, 0, kNetworkNameMax);
  std::copy(m.network_name.begin(), m.network_name.end(), p);
}

bool DeserializeMemory(const uint8_t* in, DeviceMemory& m) {
  const uint8_t* p = in;
  // The three checked bytes are read at their fixed offsets before anything is parsed: the ID must
  // be 1 to kMaxDeviceId, and the current and startup programs must be 0 to kProgramCount.
  const uint8_t id = p[0];
  const uint8_t current = p[1 + kImageSize + kNameSize];
  const int startup_at = 1 + kImageSize + kNameSize + 1 + 2 * kLockRecordSize + kProgramCount * kProgramSlotSize;
  if (id < 1 || id > kMaxDeviceId || current > kProgramCount || p[startup_at] > kProgramCount) return false;

  // Everything is parsed into a temporary, which is moved into m only after the last field.
  DeviceMemory t;
  t.device_id = *p++;
  t.running.ReadFrom(p);
  p += kImageSize;
  std::memcpy(t.running_name.data(), p, kNameSize);
  p += kNameSize;
  t.current_program = *p++;
  std::memcpy(t.current_lock.data(), p, kLockRecordSize);
  p += kLockRecordSize;
  std::memcpy(t.fixed_lock.data(), p, kLockRecordSize);
  p += kLockRecordSize;
  for (int i = 1; i <= kProgramCount; ++i) {
    t.programs.Program(i).ReadFrom(p);
    p += kProgramSlotSize;
  }
  t.startup_program = *p++;
  std::memcpy(t.settings.data(), p, kSystemSettingsSize);
  p += kSystemSettingsSize;
  std::memcpy(t.conference.data(), p, kConferenceRecordSize);
  p += kConferenceRecordSize;
  const int name_length = *p++;
  t.network_name.assign(p, p + name_length);
  m = std::move(t);
  return true;
}

void DeviceMemory::SetDemoState() {
  const char* inputs[kChannels] = {"Chair", "Delegate", "Podium", "Wless 1", "Wless 2", "Laptop", "Music", "Video"};
  const char* outputs[kChannels] = {"Hall L", "Hall R", "Stage", "Record", "Lobby", "Hearing", "Stream", "Spare"};
  for (int ch = 0; ch < kChannels; ++ch) {
    // Each name goes into the first 8 bytes of its channel's record.
    TextToField(inputs[ch], running.Record(Region::kInput, ch), 8);
    TextToField(outputs[ch], running.Record(Region::kOutput, ch), 8);
    running.SetI16(Region::kInput, ch, in_field::kMaster, 600);
    running.SetI16(Region::kOutput, ch, out_field::kMaster, 600);
  }
  // Speech channels: a low cut and some presence.
  for (int ch = 0; ch < 3; ++ch) {
    running.SetI16(Region::kInput, ch, in_field::kCrossover + xover_field::kLoFreq, 100);
    // This addresses the gain of equaliser band 5, counting from 0: the equaliser's start, plus
    // five blocks, plus the gain's place within a block.
    running.SetI16(Region::kInput, ch, in_field::kEq + 5 * kBlockSize + eq_field::kGain, 440);
  }
  running.SetI16(Region::kOutput, 0, out_field::kEq + 1 * kBlockSize + eq_field::kGain, 370);
  running.SetI16(Region::kOutput, 1, out_field::kEq + 1 * kBlockSize + eq_field::kGain, 370);
  TextToField("Plenary", running_name.data(), kNameSize);
  const char* programs_named[] = {"Plenary", "Panel", "Banquet"};
  // Programs 1 to 3 get copies of the running image as it stands now, so they hold the same
  // parameters and differ only by name; program 1 is then marked current, matching the running
  // name.
  for (int p = 1; p <= 3; ++p) {
    programs.Program(p).image = running;
    TextToField(programs_named[p - 1], programs.Program(p).name.data(), kNameSize);
  }
  current_program = 1;
}

}  // namespace zorvan
