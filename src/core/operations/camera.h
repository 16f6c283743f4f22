// Camera tracking record (system item 53) and the camera control frames relayed through system item 54.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <span>

#include "core/protocol/records.h"

namespace zorvan {

using ConferenceBytes = std::array<uint8_t, kConferenceRecordSize>;

enum class CameraProtocol : uint8_t { kPelcoD = 0, kSonyVisca = 1 };

struct ConferenceRecord {
  std::array<uint8_t, 8> presets{};    // inputs A-H, 1-128
  uint8_t panoramic_preset = 1;        // 1-128
  std::array<uint8_t, 8> addresses{};  // camera ID of inputs A-H, 1-255
  uint8_t panoramic_address = 1;       // 1-255
  int16_t response = 0;                // 0-30: value x 0.1 s
  int16_t release = 0;                 // 0-100: value x 0.1 + 1 s
  uint8_t protocol = 0;                // CameraProtocol

  static ConferenceRecord StartDefaults();
  ConferenceBytes Pack() const;
  static ConferenceRecord Unpack(const ConferenceBytes& rec);

  bool operator==(const ConferenceRecord&) const = default;
};

// Frame type numbers chosen by the control buttons.
namespace cam {
inline constexpr int kUp = 0, kDown = 1, kLeft = 2, kRight = 3, kFocusFar = 4, kFocusNear = 5, kZoomOut = 6,
                     kZoomIn = 7, kIrisClose = 8, kIrisOpen = 9, kGoToPreset = 10, kSetPreset = 11, kStop = 12,
                     kPanTiltStop = 13, kZoomStop = 15;
}  // namespace cam

// Both frame tables, built once and patched in place; the protocol only picks the table a frame comes from.
class CameraTemplates {
 public:
  CameraTemplates();

  // The frame of a type in a table; empty if that table has no such type.
  std::span<const uint8_t> Frame(CameraProtocol p, int type) const;

  // Patching with the dialog's shown values (clamped to the protocol's range). Each returns true only if a
  // frame byte changed.
  bool SetAddress(CameraProtocol p, int address);
  bool SetSpeed(CameraProtocol p, int speed);
  bool SetPreset(CameraProtocol p, int preset);

  // What the control fields show for the frames as they are.
  int ShownAddress(CameraProtocol p) const;
  int ShownSpeed(CameraProtocol p) const;
  int ShownPreset(CameraProtocol p) const;

  // Ranges of the control fields.
  static int MaxAddress(CameraProtocol p) { return p == CameraProtocol::kPelcoD ? 255 : 7; }
  static int MaxSpeed(CameraProtocol p) { return p == CameraProtocol::kPelcoD ? 64 : 24; }
  static constexpr int kMaxPreset = 128;

 private:
  static constexpr int kPelcoFrames = 13, kPelcoSize = 7;
  static constexpr int kViscaFrames = 10, kViscaMaxSize = 9;

  struct ViscaFrame {
    int type;
    int size;
    std::array<uint8_t, kViscaMaxSize> bytes;
  };

  ViscaFrame* Visca(int type);
  const ViscaFrame* Visca(int type) const;

  std::array<std::array<uint8_t, kPelcoSize>, kPelcoFrames> pelco_;
  std::array<ViscaFrame, kViscaFrames> visca_;
};

// The PELCO_D checksum: bytes 1-5 summed modulo 256.
uint8_t PelcoChecksum(std::span<const uint8_t> frame);

// Whether the camera section's "Save" and "Load" buttons are enabled; lives for the whole run. A received
// conference record changes them on a link thread.
struct CameraPresetButtons {
  std::atomic<bool> save{false};
  std::atomic<bool> load{false};
  void Set(bool on) {
    save = on;
    load = on;
  }
};

}  // namespace zorvan
