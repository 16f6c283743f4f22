/*
 * Converts SystemSettings between its unpacked form and the byte layout of the settings record.
 * One helper packs and unpacks both priority sets, each at its own offsets. Defaults are built in
 * the unpacked form and then packed. The 0 dBFS reference is converted between dBu and its stored
 * code.
 */
#include "core/operations/system_settings.h"

#include <algorithm>

#include "core/protocol/bytes.h"

namespace zorvan {
namespace {

// Record layout: byte 0 holds flags and byte 1 the optical delay. The conference set uses bytes
// 2-7 and the discussion set bytes 8-13, with the reference at 14-15. Each set's eight 16-bit
// thresholds take 16 bytes, at 22-37 and 38-53. Bytes 16-21 are never written.
constexpr int kFlagsByte = 0, kOpticalByte = 1;
constexpr int kConfPriority = 2, kConfSimultaneous = 3, kConfRepresentative = 4, kConfCascade = 6;
constexpr int kDiscPriority = 8, kDiscSimultaneous = 9, kDiscRepresentative = 10, kDiscCascade = 12;
constexpr int kReference = 14;
constexpr int kConfThresholds = 22, kDiscThresholds = 38;
// With the code's 1200 zero point this is -38.0 dBu.
constexpr int16_t kDefaultThreshold = 820;  // -38.0 dBu

// Input i becomes bit i, and any nonzero entry counts as chairman: A and C give 0b101 = 5.
uint8_t PackBits(const std::array<uint8_t, kSettingsInputs>& v) {
  uint8_t b = 0;
  for (int i = 0; i < kSettingsInputs; ++i)
    if (v[i]) b |= static_cast<uint8_t>(1u << i);
  return b;
}

std::array<uint8_t, kSettingsInputs> UnpackBits(uint8_t b) {
  std::array<uint8_t, kSettingsInputs> v{};
  for (int i = 0; i < kSettingsInputs; ++i) v[i] = (b >> i) & 1;
  return v;
}

// Offsets are passed in, so one routine serves both mode sets.
void PackSet(const PrioritySet& s, uint8_t* rec, int priority, int simultaneous, int representative, int cascade,
             int thresholds) {
  rec[priority] = PackBits(s.chairman);
  rec[simultaneous] = s.simultaneous;
  PutI16(rec + representative, s.representative_attenuation);
  PutI16(rec + cascade, s.cascade_attenuation);
  for (int i = 0; i < kSettingsInputs; ++i) PutI16(rec + thresholds + 2 * i, s.thresholds[i]);
}

PrioritySet UnpackSet(const uint8_t* rec, int priority, int simultaneous, int representative, int cascade,
                      int thresholds) {
  PrioritySet s;
  s.chairman = UnpackBits(rec[priority]);
  s.simultaneous = rec[simultaneous];
  s.representative_attenuation = GetI16(rec + representative);
  s.cascade_attenuation = GetI16(rec + cascade);
  for (int i = 0; i < kSettingsInputs; ++i) s.thresholds[i] = GetI16(rec + thresholds + 2 * i);
  return s;
}

}  // namespace

// Seven means eight simultaneous channels. Conference attenuations start at 200, which is off;
// discussion attenuations start at 600, which is -20.0 dB.
SystemSettings SystemSettings::StartDefaults() {
  SystemSettings s;
  for (PrioritySet* set : {&s.conference, &s.discussion}) {
    set->chairman.fill(0);
    set->simultaneous = 7;
    set->thresholds.fill(kDefaultThreshold);
  }
  s.conference.representative_attenuation = s.conference.cascade_attenuation = 200;
  s.discussion.representative_attenuation = s.discussion.cascade_attenuation = 600;
  return s;
}

// Differs from the start values only in the attenuations: 512 is -28.8 dB and 400 is -40.0 dB.
SystemSettings SystemSettings::ResetDefaults() {
  SystemSettings s = StartDefaults();
  s.conference.representative_attenuation = s.conference.cascade_attenuation = 512;
  s.discussion.representative_attenuation = s.discussion.cascade_attenuation = 400;
  return s;
}

void SystemSettings::PackInto(SettingsRecord& rec) const {
  // Bit 0 is master, bit 1 digital, bit 2 discussion; any nonzero field sets its bit.
  rec[kFlagsByte] = static_cast<uint8_t>((device_mode ? 1 : 0) | (output_selection ? 2 : 0) |
                                         (operating_mode ? 4 : 0));
  rec[kOpticalByte] = optical_delay;
  PackSet(conference, rec.data(), kConfPriority, kConfSimultaneous, kConfRepresentative, kConfCascade,
          kConfThresholds);
  PackSet(discussion, rec.data(), kDiscPriority, kDiscSimultaneous, kDiscRepresentative, kDiscCascade,
          kDiscThresholds);
  PutI16(rec.data() + kReference, reference);
}

SystemSettings SystemSettings::Unpack(const SettingsRecord& rec) {
  SystemSettings s;
  s.device_mode = rec[kFlagsByte] & 1;
  s.output_selection = (rec[kFlagsByte] >> 1) & 1;
  s.operating_mode = (rec[kFlagsByte] >> 2) & 1;
  s.optical_delay = rec[kOpticalByte];
  s.conference = UnpackSet(rec.data(), kConfPriority, kConfSimultaneous, kConfRepresentative, kConfCascade,
                           kConfThresholds);
  s.discussion = UnpackSet(rec.data(), kDiscPriority, kDiscSimultaneous, kDiscRepresentative, kDiscCascade,
                           kDiscThresholds);
  s.reference = GetI16(rec.data() + kReference);
  return s;
}

// The record is zeroed first, so its reserved bytes start at zero. The reset variant below packs
// without zeroing and so keeps them.
void SetSettingsStartDefaults(DeviceRecords& r) {
  r.settings.fill(0);
  SystemSettings::StartDefaults().PackInto(r.settings);
}

void SetSettingsResetDefaults(DeviceRecords& r) { SystemSettings::ResetDefaults().PackInto(r.settings); }

int16_t ReferenceFromLevel(int dbu) {
  // The level is clamped to 6-24 dBu before scaling, so 12 gives 920 and 30 gives 1040.
  return static_cast<int16_t>(std::clamp(800 + 10 * std::clamp(dbu, 6, 24), 860, 1040));
}

// Integer division truncates, so 925 still shows 12. Codes outside the range clamp to 6 or 24.
int LevelFromReference(int16_t value) { return std::clamp((value - 860) / 10 + 6, 6, 24); }

}  // namespace zorvan
