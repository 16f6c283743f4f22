// The one state object of a console: image, shadow, programs, locks, device-wide records and flags.
// Owned by the application and passed by reference; nothing here is global.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "core/protocol/edition.h"
#include "core/protocol/packet.h"
#include "core/protocol/parameter_image.h"
#include "core/protocol/records.h"

namespace zorvan {

struct MeterLevels {
  std::array<uint8_t, kMeterCount> levels{};  // inputs 1-8, then outputs 1-8
  bool armed = false;                          // the next meter reply is taken
};

struct ConsoleState {
  explicit ConsoleState(Edition e = Edition::kS);

  Edition edition;
  UiLanguage language = UiLanguage::kEnglish;
  // The device's code page for names (an iconv name); names cross the wire and files in it.
  std::string name_encoding = "GBK";

  // Guards the image, the shadow, the queue and the send buffers. Recursive: composite actions nest.
  std::recursive_mutex image_lock;

  ParameterImage image;
  ShadowImage shadow;
  ProgramStore programs;
  LockFlags locks;
  FixedLockFlags fixed_locks;
  DeviceRecords records;
  DeviceIdTable ids;
  MeterLevels meters;  // guarded by image_lock
  // Counts the times the image was replaced as a whole (defaults, a program read, a file), and the image as
  // it was then; edits change neither. Undo starts its history from here.
  uint64_t image_generation = 0;  // guarded by image_lock
  ParameterImage replaced_image;  // guarded by image_lock

  Transport transport = Transport::kNone;
  uint8_t device_id = 0;
  bool handshake_pending = false;
  std::atomic<bool> busy{false};                  // a bulk transfer is running
  std::atomic<bool> settings_dialog_open{false};  // the scan then keeps serving the queue

  // Level a crosspoint gets when switched on, per (input, output); and the last non-zero master levels.
  std::array<std::array<uint8_t, kChannels>, kChannels> crosspoint_memory{};
  int16_t input_master_memory = 120;
  int16_t output_master_memory = 120;

  // Rebuilds the filter models of one channel after its blocks were replaced; set by whoever owns the models.
  std::function<void(Region, int)> rebuild_channel_model;

  void RebuildModels();
  void RefreshCrosspointMemory(int input);
};

// Start-up defaults of the image and the device-wide records; lock flags cleared, no link.
void SetStartDefaults(ConsoleState& s);
// The console's reset-to-defaults action: the image defaults and link kind none; other records stay.
void ResetImageToDefaults(ConsoleState& s);
// Adopts what was read from the device: shadow to image, models, crosspoint and master memories,
// priority normalisation.
void AdoptShadow(ConsoleState& s);
// The image was replaced as a whole: a new generation for the edit history.
void MarkImageReplaced(ConsoleState& s);
// Marks the device in step with the console.
void CopyImageToShadow(ConsoleState& s);
// A channel joins a link group: copy the settings of `from` into `to`, then mark `to` as sent.
void JoinChannel(ConsoleState& s, Region r, int from, int to);

}  // namespace zorvan
