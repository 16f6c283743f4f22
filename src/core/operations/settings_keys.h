// The device-wide settings as named keys with text values: the one table, parsing, formatting and rules
// shared by the settings dialog and zorvanctl. A key's value text is the same when printed and when typed,
// so a printed line can be fed back unchanged.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/operations/camera.h"
#include "core/operations/system_settings.h"
#include "core/protocol/console_state.h"

namespace zorvan {

// Everything the keys cover, unpacked.
struct DeviceWideSettings {
  SystemSettings system;
  int startup_program = 0;  // 0 the device's current program, 1-30 a stored one
  std::string network_name;
  ConferenceRecord conference;

  // A copy of what the console holds now (the records as last received or sent).
  static DeviceWideSettings FromState(ConsoleState& state);
};

// Which record a key lives in, and so which system item a change sends.
enum class SettingsItem { kSystem, kStartup, kNetworkName, kConference };

struct SettingsKeyInfo {
  std::string name;
  std::string values;  // the accepted values, for help texts
  SettingsItem item;
  bool camera;  // only the edition with the camera section has it
  std::string values_zh;  // the same in Chinese
};

// Every key in its stable order; the camera keys last and only when asked for.
std::span<const SettingsKeyInfo> SettingsKeys();
const SettingsKeyInfo* FindSettingsKey(std::string_view name);
bool EditionHasCamera(Edition e);

// The value text of a key; empty for an unknown key.
std::string FormatSettingsKey(const DeviceWideSettings& s, std::string_view key);
// Parses a value and applies it with the same rules as the dialog (a slave forces digital output). False
// with a one-line reason for an unknown key, a bad value or a change the rules refuse; `s` is then unchanged.
// `error_zh`, when given, receives the reason in Chinese.
bool ApplySettingsKey(DeviceWideSettings& s, std::string_view key, std::string_view value, std::string& error,
                      std::string* error_zh = nullptr);

// --- Rules the dialog and the keys share ---------------------------------------------------------------
// Device mode: a slave only outputs digitally.
void SetDeviceMode(SystemSettings& s, uint8_t mode);
// What the output selection shows when the dialog opens: a slave with analog output shows nothing.
enum class OutputShown { kAnalog, kDigital, kNone };
OutputShown ShownOutput(const SystemSettings& s);
// The network name field takes single-byte printable characters only.
bool IsNetworkNameChar(char32_t c);
// The name as it is sent: spaces trimmed at both ends, at most 255 bytes.
std::string NetworkNameToSend(std::string_view text);
// A stored network name as the dialog shows it: the stored bytes up to the stored length, trimmed.
std::string StoredNetworkName(const DeviceRecords& r);

// Threshold and attenuation codes as text: "-38.0" (dBu), "-20.0" or "off" (dB).
std::string ThresholdText(int code);
std::string AttenuationText(int code);

inline constexpr TwinText kMsgSlaveAnalog{"从机不能选择模拟输出！", "从机不能选择模拟输出！"};

}  // namespace zorvan
