/*
 * Keeps one table of named keys, each paired with a Row that picks a field of DeviceWideSettings
 * by kind, mode set and input letter, and uses it both to print and to parse values.
 * FormatSettingsKey turns stored codes into text and ApplySettingsKey turns text back into codes,
 * so the offsets used by one must match the other. Stored codes are shifted integers: thresholds
 * and attenuations are tenths moved by fixed zero points, the release time is stored ten tenths
 * lower, and the channel count one lower. The dialog's shared rules (slave forces digital output,
 * network name trimming) sit here too, so keys and dialog apply them alike.
 */
#include "core/operations/settings_keys.h"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <vector>

namespace zorvan {
namespace {

// Which field a key addresses; FormatSettingsKey and ApplySettingsKey each switch over every
// value, so a new kind needs a case in both.
enum class Kind {
  kDeviceMode,
  kOutput,
  kReference,
  kOperatingMode,
  kPriority,
  kThreshold,
  kChannels,
  kRepresentative,
  kCascade,
  kOpticalDelay,
  kStartup,
  kNetworkName,
  kCameraPreset,
  kCameraAddress,
  kPanoramicPreset,
  kPanoramicAddress,
  kResponse,
  kRelease,
  kProtocol,
};

// The location of one key's value; set and index are read only by the kinds that are repeated per
// mode or per input, and stay 0 for the others.
struct Row {
  Kind kind;
  int set = 0;    // 0 conference, 1 discussion
  int index = 0;  // input A-H
};

// Codes, not dB. A threshold code of 1200 is 0.0 dBu and the accepted codes 500-1300 span -70.0 to
// 10.0 dBu. An attenuation code of 800 is 0.0 dB, and 200 or below means off, so numeric codes run
// from 201 to 800 (-59.9 to 0.0 dB). Response and release limits are in tenths of a second.
constexpr int kThresholdMin = 500, kThresholdMax = 1300, kThresholdZero = 1200;
constexpr int kAttenuationOff = 200, kAttenuationMax = 800;
constexpr int kResponseMax = 30, kReleaseMax = 100;

// Two parallel vectors: infos[i] and rows[i] describe the same key, and FindRow relies on that
// index match to go from a name to its Row.
struct Table {
  std::vector<SettingsKeyInfo> infos;
  std::vector<Row> rows;

  // Both vectors get one push per call, which keeps them the same length and aligned.
  void Add(std::string name, std::string values, std::string values_zh, SettingsItem item, Row row,
           bool camera = false) {
    infos.push_back({std::move(name), std::move(values), item, camera, std::move(values_zh)});
    rows.push_back(row);
  }

  // Fixes the key order that listings show: the system keys, then per mode set (conference, then
  // discussion) eight priorities, eight thresholds, channels and two attenuations, then optical
  // delay, startup program and network name, and the 21 camera keys last with the camera flag set,
  // 66 keys in all. Names are built like "discussion.threshold.C".
  Table() {
    using enum SettingsItem;
    Add("device-mode", "master|slave (a slave outputs digitally)", "master|slave（从机只能数字输出）", kSystem, {Kind::kDeviceMode});
    Add("output", "analog|digital (digital only on a slave)", "analog|digital（从机只能 digital）", kSystem, {Kind::kOutput});
    Add("reference", "0 dBFS reference in dBu, 6 to 24", "0 dBFS 参考电平（dBu），6 至 24", kSystem, {Kind::kReference});
    Add("operating-mode", "conference|discussion", "conference|discussion", kSystem, {Kind::kOperatingMode});
    const char* sets[] = {"conference", "discussion"};
    for (int set = 0; set < 2; ++set) {
      const std::string prefix = sets[set];
      for (int i = 0; i < kSettingsInputs; ++i)
        Add(prefix + ".priority." + char('A' + i), "chairman|representative", "chairman|representative", kSystem, {Kind::kPriority, set, i});
      for (int i = 0; i < kSettingsInputs; ++i)
        Add(prefix + ".threshold." + char('A' + i), "dBu, -70.0 to 10.0 in steps of 0.1", "dBu，-70.0 至 10.0，步长 0.1", kSystem,
            {Kind::kThreshold, set, i});
      Add(prefix + ".channels", "simultaneous channels, 1 to 9", "同时开启的通道数，1 至 9", kSystem, {Kind::kChannels, set});
      Add(prefix + ".attenuation.representative", "dB, -59.9 to 0.0 in steps of 0.1, or off", "dB，-59.9 至 0.0，步长 0.1，或 off", kSystem,
          {Kind::kRepresentative, set});
      Add(prefix + ".attenuation.cascade", "dB, -59.9 to 0.0 in steps of 0.1, or off", "dB，-59.9 至 0.0，步长 0.1，或 off", kSystem,
          {Kind::kCascade, set});
    }
    Add("optical-delay", "0 to 11, steps of 3.09 ms", "0 至 11，每级 3.09 ms", kSystem, {Kind::kOpticalDelay});
    Add("startup-program", "0 (the current program) or a program 1 to 30", "0（当前程序）或程序 1 至 30", kStartup, {Kind::kStartup});
    Add("network-name", "up to 255 single-byte characters, trimmed of spaces", "最多 255 个单字节字符，去掉首尾空格", kNetworkName, {Kind::kNetworkName});
    for (int i = 0; i < kSettingsInputs; ++i)
      Add(std::string("camera.preset.") + char('A' + i), "1 to 128", "1 至 128", kConference, {Kind::kCameraPreset, 0, i}, true);
    for (int i = 0; i < kSettingsInputs; ++i)
      Add(std::string("camera.address.") + char('A' + i), "camera ID, 1 to 255", "摄像机地址，1 至 255", kConference,
          {Kind::kCameraAddress, 0, i}, true);
    Add("camera.panoramic.preset", "1 to 128", "1 至 128", kConference, {Kind::kPanoramicPreset}, true);
    Add("camera.panoramic.address", "camera ID, 1 to 255", "摄像机地址，1 至 255", kConference, {Kind::kPanoramicAddress}, true);
    Add("camera.response", "seconds, 0.0 to 3.0 in steps of 0.1", "秒，0.0 至 3.0，步长 0.1", kConference, {Kind::kResponse}, true);
    Add("camera.release", "seconds, 1.0 to 11.0 in steps of 0.1", "秒，1.0 至 11.0，步长 0.1", kConference, {Kind::kRelease}, true);
    Add("camera.protocol", "pelco-d|sony-visca", "pelco-d|sony-visca", kConference, {Kind::kProtocol}, true);
  }
};

// Built once, on first use, as a function-local static; the language makes that first construction
// run only once even if threads race to it.
const Table& Keys() {
  static const Table table;
  return table;
}

// Linear search by exact name. The returned pointer points into the static table and stays valid
// for the whole run; nullptr for an unknown name.
const Row* FindRow(std::string_view name) {
  const Table& t = Keys();
  for (size_t i = 0; i < t.infos.size(); ++i)
    if (t.infos[i].name == name) return &t.rows[i];
  return nullptr;
}

// Tenths as "-38.0".
std::string TenthsText(int tenths) {
  const int a = tenths < 0 ? -tenths : tenths;
  return (tenths < 0 ? "-" : "") + std::to_string(a / 10) + "." + std::to_string(a % 10);
}

// A decimal with at most one decimal place, as tenths. No exponent, no spaces.
bool ParseTenths(std::string_view text, int& tenths) {
  bool negative = false;
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  const size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  const std::string_view frac = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
  if (whole.empty() || whole.size() > 6 || (dot != std::string_view::npos && frac.size() != 1)) return false;
  for (char c : whole)
    if (c < '0' || c > '9') return false;
  if (!frac.empty() && (frac[0] < '0' || frac[0] > '9')) return false;
  int w = 0;
  // The digits have already been checked, so the result of from_chars is not needed.
  std::from_chars(whole.data(), whole.data() + whole.size(), w);
  const int v = w * 10 + (frac.empty() ? 0 : frac[0] - '0');
  tenths = negative ? -v : v;
  return true;
}

// The whole text must be consumed and lie within lo..hi, and out is left alone on failure.
// std::from_chars accepts a leading '-' but not '+', so "+5" is refused here, while ParseTenths
// accepts it.
bool ParseWhole(std::string_view text, int lo, int hi, int& out) {
  if (text.empty() || text.size() > 6) return false;
  int v = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Always returns false, so each parse failure can be written as `return Range(...)`. The message
// quotes the key, the value as given and the table's help text for accepted values.
bool Range(std::string& error, std::string* error_zh, std::string_view key, std::string_view value,
           const SettingsKeyInfo& info) {
  error = "bad value for " + std::string(key) + ": \"" + std::string(value) + "\" (" + info.values + ")";
  if (error_zh) *error_zh = std::string(key) + " 的取值无效：“" + std::string(value) + "”（" + info.values_zh + "）";
  return false;
}

}  // namespace

// Holds image_lock while reading, so the three records come from one consistent moment.
DeviceWideSettings DeviceWideSettings::FromState(ConsoleState& state) {
  std::scoped_lock lock(state.image_lock);
  DeviceWideSettings s;
  s.system = SystemSettings::Unpack(state.records.settings);
  s.startup_program = state.records.startup_program;
  s.network_name = StoredNetworkName(state.records);
  s.conference = ConferenceRecord::Unpack(state.records.conference);
  return s;
}

std::span<const SettingsKeyInfo> SettingsKeys() { return Keys().infos; }

const SettingsKeyInfo* FindSettingsKey(std::string_view name) {
  const Table& t = Keys();
  for (const SettingsKeyInfo& k : t.infos)
    if (k.name == name) return &k;
  return nullptr;
}

// Only edition kJ has the camera section.
bool EditionHasCamera(Edition e) { return e == Edition::kJ; }

// Code 820 gives -380 tenths, which prints as "-38.0".
std::string ThresholdText(int code) { return TenthsText(code - kThresholdZero); }

// Any code at or below 200 prints as "off". Otherwise the code is shifted by 800, so 600 prints as
// "-20.0".
std::string AttenuationText(int code) {
  return code <= kAttenuationOff ? "off" : TenthsText(code - kAttenuationMax);
}

// Each case undoes the offset that ApplySettingsKey applies, so the printed text parses back to
// the same code. set is picked even for keys outside a mode set; it is then the conference set and
// goes unused.
std::string FormatSettingsKey(const DeviceWideSettings& s, std::string_view key) {
  const Row* row = FindRow(key);
  if (!row) return {};
  const SystemSettings& sys = s.system;
  const PrioritySet& set = row->set == 0 ? sys.conference : sys.discussion;
  const ConferenceRecord& c = s.conference;
  switch (row->kind) {
    case Kind::kDeviceMode: return sys.device_mode == SystemSettings::kMaster ? "master" : "slave";
    case Kind::kOutput: return sys.output_selection == SystemSettings::kDigital ? "digital" : "analog";
    case Kind::kReference: return std::to_string(LevelFromReference(sys.reference));
    case Kind::kOperatingMode: return sys.operating_mode == SystemSettings::kDiscussion ? "discussion" : "conference";
    case Kind::kPriority: return set.chairman[row->index] ? "chairman" : "representative";
    case Kind::kThreshold: return ThresholdText(set.thresholds[row->index]);
    // The stored count is one less than the number shown: 7 prints as "8".
    case Kind::kChannels: return std::to_string(set.simultaneous + 1);
    case Kind::kRepresentative: return AttenuationText(set.representative_attenuation);
    case Kind::kCascade: return AttenuationText(set.cascade_attenuation);
    case Kind::kOpticalDelay: return std::to_string(sys.optical_delay);
    case Kind::kStartup: return std::to_string(s.startup_program);
    case Kind::kNetworkName: return s.network_name;
    case Kind::kCameraPreset: return std::to_string(c.presets[row->index]);
    case Kind::kCameraAddress: return std::to_string(c.addresses[row->index]);
    case Kind::kPanoramicPreset: return std::to_string(c.panoramic_preset);
    case Kind::kPanoramicAddress: return std::to_string(c.panoramic_address);
    case Kind::kResponse: return TenthsText(c.response);
    // The release is stored ten tenths lower: stored 0 prints as "1.0".
    case Kind::kRelease: return TenthsText(c.release + 10);
    case Kind::kProtocol: return c.protocol == 1 ? "sony-visca" : "pelco-d";
  }
  return {};
}

// All edits go to the copy next, and every failure returns before the final move, so s changes
// only when the value is accepted.
bool ApplySettingsKey(DeviceWideSettings& s, std::string_view key, std::string_view value, std::string& error,
                      std::string* error_zh) {
  const Row* row = FindRow(key);
  if (!row) {
    error = "unknown key: " + std::string(key) + " (zorvanctl settings --help lists them)";
    if (error_zh) *error_zh = "未知设置项：" + std::string(key);
    return false;
  }
  // Cannot be null: FindRow has just found the same name in the same table.
  const SettingsKeyInfo& info = *FindSettingsKey(key);
  DeviceWideSettings next = s;
  SystemSettings& sys = next.system;
  PrioritySet& set = row->set == 0 ? sys.conference : sys.discussion;
  ConferenceRecord& c = next.conference;
  int v = 0;
  switch (row->kind) {
    case Kind::kDeviceMode:
      // A slave also forces the output to digital, through SetDeviceMode.
      if (value == "master") SetDeviceMode(sys, SystemSettings::kMaster);
      else if (value == "slave") SetDeviceMode(sys, SystemSettings::kSlave);
      else return Range(error, error_zh, key, value, info);
      break;
    case Kind::kOutput:
      // Digital is always accepted. Analog is refused while the copy is a slave, which is the same
      // rule the dialog enforces.
      if (value == "digital") {
        sys.output_selection = SystemSettings::kDigital;
      } else if (value == "analog") {
        if (sys.device_mode == SystemSettings::kSlave) {
          error = "a slave device outputs digitally only (set device-mode master first)";
          if (error_zh) *error_zh = std::string(kMsgSlaveAnalog.zh) + "（请先把 device-mode 设为 master）";
          return false;
        }
        sys.output_selection = SystemSettings::kAnalog;
      } else {
        return Range(error, error_zh, key, value, info);
      }
      break;
    case Kind::kReference:
      if (!ParseWhole(value, 6, 24, v)) return Range(error, error_zh, key, value, info);
      sys.reference = ReferenceFromLevel(v);
      break;
    case Kind::kOperatingMode:
      if (value == "conference") sys.operating_mode = SystemSettings::kConference;
      else if (value == "discussion") sys.operating_mode = SystemSettings::kDiscussion;
      else return Range(error, error_zh, key, value, info);
      break;
    case Kind::kPriority:
      if (value == "chairman") set.chairman[row->index] = 1;
      else if (value == "representative") set.chairman[row->index] = 0;
      else return Range(error, error_zh, key, value, info);
      break;
    // Accepts -70.0 to 10.0 dBu: "-38.0" gives -380 + 1200 = 820.
    case Kind::kThreshold:
      if (!ParseTenths(value, v) || v + kThresholdZero < kThresholdMin || v + kThresholdZero > kThresholdMax)
        return Range(error, error_zh, key, value, info);
      set.thresholds[row->index] = static_cast<int16_t>(v + kThresholdZero);
      break;
    case Kind::kChannels:
      if (!ParseWhole(value, 1, 9, v)) return Range(error, error_zh, key, value, info);
      set.simultaneous = static_cast<uint8_t>(v - 1);
      break;
    case Kind::kRepresentative:
    // "off" stores code 200. A number must be at most 0.0 and above -60.0: "-60.0" would land on
    // code 200, which means off, so it is refused, while "-59.9" gives code 201.
    case Kind::kCascade: {
      int code = kAttenuationOff;
      if (value != "off") {
        if (!ParseTenths(value, v) || v + kAttenuationMax <= kAttenuationOff || v > 0)
          return Range(error, error_zh, key, value, info);
        code = v + kAttenuationMax;
      }
      (row->kind == Kind::kRepresentative ? set.representative_attenuation : set.cascade_attenuation) =
          static_cast<int16_t>(code);
      break;
    }
    case Kind::kOpticalDelay:
      if (!ParseWhole(value, 0, 11, v)) return Range(error, error_zh, key, value, info);
      sys.optical_delay = static_cast<uint8_t>(v);
      break;
    // 0 selects the current program; 1 to kProgramCount selects a stored one.
    case Kind::kStartup:
      if (!ParseWhole(value, 0, kProgramCount, v)) return Range(error, error_zh, key, value, info);
      next.startup_program = v;
      break;
    // Characters are checked before the length. The error message shows "..." in place of the
    // typed name, and the stored name is trimmed of spaces at both ends.
    case Kind::kNetworkName:
      for (unsigned char ch : value)
        if (!IsNetworkNameChar(ch)) return Range(error, error_zh, key, "...", info);
      if (value.size() > static_cast<size_t>(kNetworkNameMax)) return Range(error, error_zh, key, "...", info);
      next.network_name = NetworkNameToSend(value);
      break;
    case Kind::kCameraPreset:
    case Kind::kPanoramicPreset:
      if (!ParseWhole(value, 1, CameraTemplates::kMaxPreset, v)) return Range(error, error_zh, key, value, info);
      (row->kind == Kind::kCameraPreset ? c.presets[row->index] : c.panoramic_preset) = static_cast<uint8_t>(v);
      break;
    case Kind::kCameraAddress:
    case Kind::kPanoramicAddress:
      if (!ParseWhole(value, 1, 255, v)) return Range(error, error_zh, key, value, info);
      (row->kind == Kind::kCameraAddress ? c.addresses[row->index] : c.panoramic_address) = static_cast<uint8_t>(v);
      break;
    case Kind::kResponse:
      // 0 to 30 tenths, which is 0.0 to 3.0 s, stored as is.
      if (!ParseTenths(value, v) || v < 0 || v > kResponseMax) return Range(error, error_zh, key, value, info);
      c.response = static_cast<int16_t>(v);
      break;
    case Kind::kRelease:
      // 10 to 110 tenths (1.0 to 11.0 s) are accepted and stored minus 10, so "1.0" stores 0.
      if (!ParseTenths(value, v) || v < 10 || v > kReleaseMax + 10) return Range(error, error_zh, key, value, info);
      c.release = static_cast<int16_t>(v - 10);
      break;
    case Kind::kProtocol:
      if (value == "pelco-d") c.protocol = static_cast<uint8_t>(CameraProtocol::kPelcoD);
      else if (value == "sony-visca") c.protocol = static_cast<uint8_t>(CameraProtocol::kSonyVisca);
      else return Range(error, error_zh, key, value, info);
      break;
  }
  s = std::move(next);
  return true;
}

// Any nonzero mode counts as master. Making a device a slave also switches its output to digital.
void SetDeviceMode(SystemSettings& s, uint8_t mode) {
  s.device_mode = mode ? SystemSettings::kMaster : SystemSettings::kSlave;
  if (s.device_mode == SystemSettings::kSlave) s.output_selection = SystemSettings::kDigital;
}

// A slave with analog output cannot come from SetDeviceMode, but an unpacked record can hold it,
// and then no output choice is shown.
OutputShown ShownOutput(const SystemSettings& s) {
  if (s.device_mode == SystemSettings::kSlave && s.output_selection == SystemSettings::kAnalog)
    return OutputShown::kNone;
  return s.output_selection == SystemSettings::kDigital ? OutputShown::kDigital : OutputShown::kAnalog;
}

// Printable ASCII from space to '~' only.
bool IsNetworkNameChar(char32_t c) { return c >= 0x20 && c < 0x7F; }

// An empty or all-space text gives an empty name. Otherwise the text is trimmed at both ends and
// then cut to kNetworkNameMax bytes, so "  ab " gives "ab".
std::string NetworkNameToSend(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  text = text.substr(first, text.find_last_not_of(' ') - first + 1);
  return std::string(text.substr(0, kNetworkNameMax));
}

std::string StoredNetworkName(const DeviceRecords& r) {
  // The stored length is clamped into 0..kNetworkNameMax before that many bytes are taken, and the
  // result is trimmed like a name about to be sent.
  const size_t n = static_cast<size_t>(std::clamp(r.network_name_length, 0, kNetworkNameMax));
  return NetworkNameToSend(std::string_view(reinterpret_cast<const char*>(r.network_name.data()), n));
}

}  // namespace zorvan
