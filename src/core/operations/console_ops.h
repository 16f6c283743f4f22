// The console's device-wide operations without windows: connecting and disconnecting, the version check,
// program recall/store/delete, whole-program transfers, device-wide records, camera frames, locks, device
// IDs and the parameter files. Dialogs call these; results that the user must see come back as values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/operations/camera.h"
#include "core/operations/parameter_files.h"
#include "core/operations/system_settings.h"
#include "core/operations/transfer_report.h"
#include "core/protocol/command.h"
#include "core/protocol/console_state.h"
#include "core/text/names.h"

namespace zorvan {

// What the console's three status fields show.
enum class StatusMode { kNotConnected = 0, kConnected = 1, kFromFile = 2 };

// Console-side state beside `ConsoleState`.
struct ConsoleSession {
  int current_program = 0;  // last stored or recalled, 1-30; 0 when none
  StatusMode status = StatusMode::kNotConnected;
  bool search_mode = false;     // a device-ID search runs
  std::string device_address;   // the network peer, as typed
};

struct StatusTexts {
  std::string program_number;  // field 1866
  std::string program_name;    // field 1865
  std::string link;            // field 1867
};

inline constexpr TwinText kMsgSoftwareVersionError{"软件版本错误！", "Software version is error!"};
inline constexpr TwinText kMsgRenameOk{"修改网络名称成功.", "Successfully modify the network name."};
inline constexpr TwinText kMsgRenameFailed{"修改网络名称失败.", "Modify the network name fails."};
inline constexpr TwinText kMsgFactoryResetOk{"恢复网络出厂设置成功。", "Network Factory Reset Success."};
inline constexpr TwinText kMsgFactoryResetFailed{"恢复网络出厂设置失败。", "Network Factory Reset Failed."};
inline constexpr TwinText kMsgEnterName{"请输入程序名！", "Please enter the name!"};
inline constexpr TwinText kNoMessage{"", ""};

// The version check's messages for an edition.
TwinText DeviceTooOldMessage(Edition e);
TwinText ConsoleTooOldMessage(Edition e);

struct VersionOutcome {
  enum Result { kAccepted, kNotReceived, kWrongEdition, kDeviceTooOld, kConsoleTooOld };
  Result result = kNotReceived;
  TwinText message = kNoMessage;  // shown after the disconnect
};

struct LinkLostOutcome {
  bool search_ended = false;      // refill the ID list from the table
  TwinText message = kNoMessage;  // otherwise the failure to show
  bool close_settings = false;    // the settings dialog is open and must close
  TransferTally transfer;         // the last whole-program transfer; Stopped() when the loss cut it short
};

// kNameNotInCodePage: the device's code page cannot hold the name (show kMsgNameNotInCodePage).
enum class ProgramActionResult { kDone, kNeedLink, kNeedName, kInvalidProgram, kNameNotInCodePage };

struct FileOutcome {
  bool done = false;
  FileError error = FileError::kNone;  // kNone with done = false: ended silently
  std::string path;                    // the path used (saves may append the extension)
  std::string reason;                  // on failure: the path and why, shown under the file message
};

// A program name as it is stored: trimmed of spaces, in the device's code page, at most 16 bytes, never cut
// inside a character; returned as the user's text. Text the code page cannot hold comes back trimmed.
std::string CutProgramName(std::string_view text, const std::string& charset);
// Whether the name fits the device's 16 bytes as it would be stored. Text the code page cannot hold is left
// to the store, which says so.
bool ProgramNameFits(std::string_view text, const std::string& charset);

// Which frame a camera control button sends on press (pressed) and release; -1 if none.
int CameraButtonFrameType(int control_id, bool pressed, CameraProtocol p);

class ConsoleOperations {
 public:
  ConsoleOperations(ConsoleState& state, Command& command);
  ~ConsoleOperations();
  ConsoleOperations(const ConsoleOperations&) = delete;
  ConsoleOperations& operator=(const ConsoleOperations&) = delete;

  ConsoleSession& session() { return session_; }
  CameraTemplates& camera_frames() { return camera_; }
  CameraPresetButtons& preset_buttons() { return preset_buttons_; }
  bool LinkOpen() const { return state_.transport != Transport::kNone; }
  // After edits: when the image holds something the device has not got, the send engine scans at once
  // rather than at its next meter poll. Cheap; the UI calls it whenever its event loop goes idle.
  void WakeIfEdited();
  // The settings dialog closed: the scan no longer serves the queue, so device-wide writes still queued
  // (items 52-54) are handed to the queue's own event instead of waiting for something else to wake it.
  void SettingsDialogClosed();

  // --- Connection --------------------------------------------------------------------------------------
  // Opens the link and queues the connection queries and the read of the current program. `port` is the
  // serial port or the network address; `device_id` is used on RS-485.
  bool Connect(Transport t, const std::string& port, uint8_t device_id = 0);
  void Disconnect();
  // The link-lost note (also the end of an ID search).
  LinkLostOutcome OnLinkLost(Transport t, int lparam);
  // The device-version note: disconnects first when the device does not fit this console.
  VersionOutcome OnVersion();
  // The program-read note: the console's refresh from the image puts the status fields in connected mode.
  void OnProgramRead() { session_.status = StatusMode::kConnected; }
  // The network acknowledgement note: the success message, if any.
  static TwinText NetworkAckMessage(int lparam);
  // The image, the settings record and the lock flags back to defaults.
  void ResetToDefaults();
  StatusTexts Status() const;

  // --- Device ID (RS-485) -------------------------------------------------------------------------------
  bool SearchDeviceIds(const std::string& port);
  std::vector<int> FoundDeviceIds() const;
  bool ChangeDeviceId(uint8_t new_id);
  bool ReconnectToDevice(uint8_t id);

  // --- Programs ------------------------------------------------------------------------------------------
  bool RecallProgram(int p);
  bool StoreProgram(int p);
  bool WriteCurrentProgram();
  bool ReadAllPrograms();
  bool WriteAllPrograms();
  // The program manager's load/save button: the name from the list (trimmed, at most 16 bytes) becomes the
  // program's and the current one; `shown` receives the name as the list should show it.
  ProgramActionResult PerformProgramAction(bool store, int p, std::string_view name_text, std::string* shown = nullptr);
  ProgramActionResult DeleteProgram(int p);

  // --- Device-wide records -------------------------------------------------------------------------------
  // Items 0, 24, 49, 51, 52 and 53 only; wakes the engine.
  bool WriteSystemItem(uint8_t item, int program);
  // Packs and queues item 52 (sent from the engine's scan while the settings dialog is open).
  bool SendSettings(const SystemSettings& s);
  // Stores the record; sends it too when linked.
  bool SetConferenceRecord(const ConferenceRecord& r);
  // Stores a start-up program 0-30 that differs from the stored one and sends it; false if unchanged.
  bool SetStartupProgram(int program);
  bool RenameNetwork(std::string_view name);
  bool NetworkFactoryReset();

  // --- Camera control ------------------------------------------------------------------------------------
  CameraProtocol protocol() const;
  bool SendCameraFrame(int type);
  // A control button pressed or released: sends its frame, then enables Save and Load.
  bool CameraButton(int control_id, bool pressed);
  void CameraSavePreset();
  void CameraLoadPreset();
  // Applying the protocol (dialog opening, protocol change): Save and Load disabled until something moves.
  void ApplyCameraProtocol() { preset_buttons_.Set(false); }
  // The protocol combo: stores and sends a differing choice, then applies it. False if unchanged.
  bool SetCameraProtocol(CameraProtocol p);
  // The control fields: patch the frames of the current protocol; a change enables Save and Load.
  bool SetCameraAddress(int a);
  bool SetCameraSpeed(int s);
  bool SetCameraPreset(int p);

  // --- Locks ---------------------------------------------------------------------------------------------
  bool SendLockRequest(uint8_t sub, int program, bool fill);
  // After the lock dialog: sends the live lock record when asked and linked. The caller re-applies the
  // locks to its controls in every case.
  bool SendLockRecord(bool send);
  // Sets, changes or (empty text) clears the password and sends the record; refuses an invalid password.
  bool StorePassword(std::string_view password);

  // --- Parameter files -----------------------------------------------------------------------------------
  FileOutcome LoadScene(const std::string& path);
  FileOutcome SaveScene(const std::string& path);
  FileOutcome LoadBankAndWriteAll(const std::string& path);
  FileOutcome SaveBank(const std::string& path);

  // The last whole-program write (scene or bank) and how far the device has acknowledged it.
  TransferTally Transfer() const;

 private:
  void CloseAndForget(Transport t);
  // Queues a whole-program write under the image lock and remembers where its requests stand in the queue.
  void BeginTransfer(TransferKind kind, const std::function<bool()>& queue);

  ConsoleState& state_;
  Command& command_;
  ConsoleSession session_;
  CameraTemplates camera_;
  CameraPresetButtons preset_buttons_;
  TransferKind transfer_kind_ = TransferKind::kNone;
  uint64_t transfer_start_ = 0;
  int transfer_total_ = 0;
};

}  // namespace zorvan
