/*
 * Packs and unpacks the conference (camera tracking) record, and holds the PELCO-D and VISCA
 * control frame tables that the dialog patches. Each table is built once. SetAddress, SetSpeed and
 * SetPreset rewrite the address, speed or preset bytes in place, and recompute PELCO-D checksums
 * where needed. The Shown methods read the same bytes back, so each setter can report whether
 * anything changed. Frame returns a view into a table, so it reflects every later patch.
 */
#include "core/operations/camera.h"

#include <algorithm>

#include "core/protocol/bytes.h"

namespace zorvan {
namespace {

// Byte positions inside a frame. In PELCO-D the tilt speed and the preset share position 5; only
// the move frames or only the preset frames use it.
constexpr int kPelcoAddress = 1, kPelcoPanSpeed = 4, kPelcoTiltSpeed = 5, kPelcoPreset = 5, kPelcoSum = 6;
constexpr int kViscaPanSpeed = 4, kViscaTiltSpeed = 5, kViscaPreset = 5;
// VISCA tilt speed stops at 20 while pan speed goes up to MaxSpeed (24).
constexpr int kViscaTiltSpeedMax = 20;
// The VISCA frames that carry speed bytes: the four moves and the pan-tilt stop.
constexpr bool IsPanTilt(int type) { return (type >= cam::kUp && type <= cam::kRight) || type == cam::kPanTiltStop; }

}  // namespace

uint8_t PelcoChecksum(std::span<const uint8_t> frame) {
  unsigned sum = 0;
  // Byte 0 and the checksum byte 6 are left out. Example: bytes 1-5 of 200, 100, 0, 0, 0 sum to
  // 300, giving 44.
  for (int i = 1; i <= 5; ++i) sum += frame[i];
  return static_cast<uint8_t>(sum & 0xFF);
}

ConferenceRecord ConferenceRecord::StartDefaults() {
  ConferenceRecord r;
  // Inputs A-H start at preset 1 and address 1; the panoramic fields keep their member defaults.
  r.presets.fill(1);
  r.addresses.fill(1);
  return r;
}

ConferenceBytes ConferenceRecord::Pack() const {
  // Layout: bytes 0-7 presets, 8 panoramic preset, 9-16 addresses, 17 panoramic address, 18-19
  // response, 20-21 release, 22 protocol. Any bytes past 22 stay zero.
  ConferenceBytes b{};
  std::copy(presets.begin(), presets.end(), b.begin());
  b[8] = panoramic_preset;
  std::copy(addresses.begin(), addresses.end(), b.begin() + 9);
  b[17] = panoramic_address;
  PutI16(&b[18], response);
  PutI16(&b[20], release);
  b[22] = protocol;
  return b;
}

// Mirrors Pack field for field, so packing an unpacked record reproduces bytes 0-22.
ConferenceRecord ConferenceRecord::Unpack(const ConferenceBytes& b) {
  ConferenceRecord r;
  std::copy_n(b.begin(), 8, r.presets.begin());
  r.panoramic_preset = b[8];
  std::copy_n(b.begin() + 9, 8, r.addresses.begin());
  r.panoramic_address = b[17];
  r.response = GetI16(&b[18]);
  r.release = GetI16(&b[20]);
  r.protocol = b[22];
  return r;
}

CameraTemplates::CameraTemplates()
    : pelco_{{
          {0xFF, 0x01, 0x00, 0x08, 0x00, 0x20, 0x29},  // 0 up
          {0xFF, 0x01, 0x00, 0x10, 0x00, 0x20, 0x31},  // 1 down
          {0xFF, 0x01, 0x00, 0x04, 0x20, 0x00, 0x25},  // 2 left
          {0xFF, 0x01, 0x00, 0x02, 0x20, 0x00, 0x23},  // 3 right
          {0xFF, 0x01, 0x01, 0x00, 0x00, 0x00, 0x02},  // 4 focus far
          {0xFF, 0x01, 0x00, 0x80, 0x00, 0x00, 0x81},  // 5 focus near
          {0xFF, 0x01, 0x00, 0x40, 0x00, 0x00, 0x41},  // 6 zoom out
          {0xFF, 0x01, 0x00, 0x20, 0x00, 0x00, 0x21},  // 7 zoom in
          {0xFF, 0x01, 0x04, 0x00, 0x00, 0x00, 0x05},  // 8 iris close
          {0xFF, 0x01, 0x02, 0x00, 0x00, 0x00, 0x03},  // 9 iris open
          {0xFF, 0x01, 0x00, 0x07, 0x00, 0x01, 0x09},  // 10 go to preset
          {0xFF, 0x01, 0x00, 0x03, 0x00, 0x01, 0x05},  // 11 set preset
          {0xFF, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01},  // 12 stop
      }},
      visca_{{
          {cam::kUp, 9, {0x81, 0x01, 0x06, 0x01, 0x0C, 0x0C, 0x03, 0x01, 0xFF}},
          {cam::kDown, 9, {0x81, 0x01, 0x06, 0x01, 0x0C, 0x0C, 0x03, 0x02, 0xFF}},
          {cam::kLeft, 9, {0x81, 0x01, 0x06, 0x01, 0x0C, 0x0C, 0x01, 0x03, 0xFF}},
          {cam::kRight, 9, {0x81, 0x01, 0x06, 0x01, 0x0C, 0x0C, 0x02, 0x03, 0xFF}},
          {cam::kPanTiltStop, 9, {0x81, 0x01, 0x06, 0x01, 0x0C, 0x0C, 0x03, 0x03, 0xFF}},
          {cam::kZoomOut, 6, {0x81, 0x01, 0x04, 0x07, 0x35, 0xFF}},
          {cam::kZoomIn, 6, {0x81, 0x01, 0x04, 0x07, 0x25, 0xFF}},
          {cam::kZoomStop, 6, {0x81, 0x01, 0x04, 0x07, 0x00, 0xFF}},
          {cam::kGoToPreset, 7, {0x81, 0x01, 0x04, 0x3F, 0x02, 0x01, 0xFF}},
          {cam::kSetPreset, 7, {0x81, 0x01, 0x04, 0x3F, 0x01, 0x01, 0xFF}},
      }} {}

// A linear search by type. Types with no VISCA frame, such as kFocusFar or kStop, give null.
CameraTemplates::ViscaFrame* CameraTemplates::Visca(int type) {
  for (auto& f : visca_)
    if (f.type == type) return &f;
  return nullptr;
}

const CameraTemplates::ViscaFrame* CameraTemplates::Visca(int type) const {
  for (const auto& f : visca_)
    if (f.type == type) return &f;
  return nullptr;
}

std::span<const uint8_t> CameraTemplates::Frame(CameraProtocol p, int type) const {
  if (p == CameraProtocol::kPelcoD) {
    // PELCO-D types are table indices 0-12, so kPanTiltStop and kZoomStop fall outside and give an
    // empty span.
    if (type < 0 || type >= kPelcoFrames) return {};
    return pelco_[type];
  }
  const ViscaFrame* f = Visca(type);
  if (!f) return {};
  // The span is cut to the frame's own size (6, 7 or 9) out of the 9 bytes stored.
  return std::span<const uint8_t>(f->bytes.data(), f->size);
}

bool CameraTemplates::SetAddress(CameraProtocol p, int address) {
  // The value is clamped first, then compared with the kUp frame's value. Every frame of the table
  // is patched together, so one frame stands for all.
  address = std::clamp(address, 1, MaxAddress(p));
  if (address == ShownAddress(p)) return false;
  if (p == CameraProtocol::kPelcoD) {
    for (auto& f : pelco_) {
      f[kPelcoAddress] = static_cast<uint8_t>(address);
      f[kPelcoSum] = PelcoChecksum(f);
    }
  } else {
    // Address 3 becomes 0x83. ShownAddress reads the low four bits back, which fits the VISCA
    // maximum of 7.
    for (auto& f : visca_) f.bytes[0] = static_cast<uint8_t>(0x80 | address);
  }
  return true;
}

bool CameraTemplates::SetSpeed(CameraProtocol p, int speed) {
  speed = std::clamp(speed, 1, MaxSpeed(p));
  if (speed == ShownSpeed(p)) return false;
  if (p == CameraProtocol::kPelcoD) {
    // PELCO-D speed 1-64 is stored as 0-63; ShownSpeed adds the 1 back.
    const auto code = static_cast<uint8_t>(speed - 1);
    // Only the four move frames carry speed: up and down in the tilt byte, left and right in the
    // pan byte.
    for (int t : {cam::kUp, cam::kDown}) pelco_[t][kPelcoTiltSpeed] = code;
    for (int t : {cam::kLeft, cam::kRight}) pelco_[t][kPelcoPanSpeed] = code;
    for (int t : {cam::kUp, cam::kDown, cam::kLeft, cam::kRight}) pelco_[t][kPelcoSum] = PelcoChecksum(pelco_[t]);
  } else {
    for (auto& f : visca_) {
      if (!IsPanTilt(f.type)) continue;
      f.bytes[kViscaPanSpeed] = static_cast<uint8_t>(speed);
      // Example: speed 24 writes pan 24 and tilt 20; speed 10 writes 10 in both.
      f.bytes[kViscaTiltSpeed] = static_cast<uint8_t>(std::min(speed, kViscaTiltSpeedMax));
    }
  }
  return true;
}

bool CameraTemplates::SetPreset(CameraProtocol p, int preset) {
  preset = std::clamp(preset, 1, kMaxPreset);
  if (preset == ShownPreset(p)) return false;
  if (p == CameraProtocol::kPelcoD) {
    for (int t : {cam::kGoToPreset, cam::kSetPreset}) {
      pelco_[t][kPelcoPreset] = static_cast<uint8_t>(preset);
      pelco_[t][kPelcoSum] = PelcoChecksum(pelco_[t]);
    }
  } else {
    // VISCA memory numbers count from 0.
    for (int t : {cam::kGoToPreset, cam::kSetPreset}) Visca(t)->bytes[kViscaPreset] = static_cast<uint8_t>(preset - 1);
  }
  return true;
}

int CameraTemplates::ShownAddress(CameraProtocol p) const {
  if (p == CameraProtocol::kPelcoD) return pelco_[cam::kUp][kPelcoAddress];
  // kUp always has a VISCA frame, so the lookup is not null.
  return Visca(cam::kUp)->bytes[0] & 0x0F;
}

int CameraTemplates::ShownSpeed(CameraProtocol p) const {
  if (p == CameraProtocol::kPelcoD) return pelco_[cam::kUp][kPelcoTiltSpeed] + 1;
  return Visca(cam::kUp)->bytes[kViscaPanSpeed];
}

int CameraTemplates::ShownPreset(CameraProtocol p) const {
  if (p == CameraProtocol::kPelcoD) return pelco_[cam::kGoToPreset][kPelcoPreset];
  return Visca(cam::kGoToPreset)->bytes[kViscaPreset] + 1;
}

}  // namespace zorvan
