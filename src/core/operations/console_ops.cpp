/*
 * Turns the console's user actions into device work. Each operation checks the link, changes the
 * shared ConsoleState under its recursive image lock and queues requests on Command, whose engine
 * sends them. Connect queues the handshake queries, and OnVersion and OnLinkLost react to the
 * engine's notes. Those two end in Disconnect, or in CloseAndForget plus ResetToDefaults, and hand
 * their messages back as values. Whole-program writes go through BeginTransfer, which records
 * where they start in the queue so that Transfer can report acknowledged progress.
 */
#include "core/operations/console_ops.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "core/operations/locks.h"
#include "core/protocol/data_conver.h"

namespace zorvan {
namespace {

using Lock = std::scoped_lock<std::recursive_mutex>;

// The console's own major version: the number after the prefix of its device version text.
constexpr int kPrefixLength = 4;

// Reads the decimal digits that follow the first kPrefixLength characters and stops at the first
// non-digit. For example "S-DV1.05" gives 1, because the '.' ends the run. Text no longer than the
// prefix, or with no digit there, gives 0. Each step is capped at 1000000, so a long digit run
// cannot overflow.
int MajorVersion(std::string_view text) {
  int major = 0;
  for (size_t i = kPrefixLength; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    major = std::min(major * 10 + (text[i] - '0'), 1000000);
  return major;
}

// Strips only space characters from both ends, leaving tabs and other whitespace. Empty or
// all-space input gives an empty view. Example: "  ab  " gives first 2 and last 3, so the length
// is 2 and the result is "ab".
std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

// The bytes a program name is stored as: trimmed, in the code page, at most 16 bytes.
NameEncodeStatus ProgramNameBytes(std::string_view text, const std::string& charset, std::string& bytes) {
  // Only a kOk result has its trailing spaces stripped; any other status is returned as EncodeName
  // left it, for the caller to act on.
  const NameEncodeStatus st = EncodeName(Trim(text), charset, kNameSize, bytes);
  if (st == NameEncodeStatus::kOk) {
    // A cut may leave a trailing space.
    while (!bytes.empty() && bytes.back() == ' ') bytes.pop_back();
  }
  return st;
}

// One camera control button: its control id, the frame type sent on press, and the frame type sent
// on release under each protocol.
struct CameraButtonRow {
  int id;
  int press;
  int release_pelco;
  int release_visca;  // -1: the button is disabled with SONY_VISCA
};

// Searched in order by CameraButtonFrameType. Direction buttons release with kPanTiltStop under
// VISCA and zoom with kZoomStop, while focus and iris have no VISCA frame. Under PELCO_D every
// release sends kStop.
constexpr CameraButtonRow kCameraButtons[] = {
    {1093, cam::kUp, cam::kStop, cam::kPanTiltStop},       {2009, cam::kDown, cam::kStop, cam::kPanTiltStop},
    {2007, cam::kLeft, cam::kStop, cam::kPanTiltStop},     {2008, cam::kRight, cam::kStop, cam::kPanTiltStop},
    {2010, cam::kFocusFar, cam::kStop, -1},                {2011, cam::kFocusNear, cam::kStop, -1},
    {2012, cam::kZoomIn, cam::kStop, cam::kZoomStop},      {2013, cam::kZoomOut, cam::kStop, cam::kZoomStop},
    {2014, cam::kIrisOpen, cam::kStop, -1},                {2015, cam::kIrisClose, cam::kStop, -1},
};

}  // namespace

// Message pair for a device whose major version is below the console's; kJ gets the J text and
// every other edition the S text.
TwinText DeviceTooOldMessage(Edition e) {
  if (e == Edition::kJ)
    return {"机器版本比PC软件版本号低，只有版本号为“J-DV1.00到J-DV1.99”之间的机器才能和该版本的PC软件连接。",
            "If device version is lower than the software version, only the device at version, J-DV1.00 to "
            "J-DV1.99, can be connected with this software."};
  return {"机器版本比PC软件版本号低，只有版本号为“S-DV1.00到S-DV1.99”之间的机器才能和该版本的PC软件连接。",
          "If device version is lower than the software version, only the device at version, S-DV1.00 to "
          "S-DV1.99, can be connected with this software."};
}

// Message pair for a device whose major version is above the console's; kJ gets the J text and
// every other edition the S text.
TwinText ConsoleTooOldMessage(Edition e) {
  if (e == Edition::kJ)
    return {"PC软件版本比机器版本号低，只有版本号为“J-SV1.00到J-SV1.99”之间的PC软件才能和该版本的机器连接.",
            "If software version is lower than the device version, only the software at version, J-SV1.00 to "
            "J-SVC1.99, can be connected with this device."};
  return {"PC软件版本比机器版本号低，只有版本号为“S-SV1.00到S-SV1.99”之间的PC软件才能和该版本的机器连接.",
          "If software version is lower than the device version, only the software at version, S-SV1.00 to "
          "S-SVC1.99, can be connected with this device."};
}

// Returns -1 for an unknown control id, and under SONY_VISCA for any row marked -1, whether
// pressed or released. Otherwise a press sends row.press under either protocol, and a release
// takes the PELCO_D column for PELCO_D and the VISCA column otherwise. Example: id 2012 released
// under SONY_VISCA gives cam::kZoomStop.
int CameraButtonFrameType(int control_id, bool pressed, CameraProtocol p) {
  for (const CameraButtonRow& row : kCameraButtons) {
    if (row.id != control_id) continue;
    if (p == CameraProtocol::kSonyVisca && row.release_visca < 0) return -1;
    if (pressed) return row.press;
    return p == CameraProtocol::kPelcoD ? row.release_pelco : row.release_visca;
  }
  return -1;
}

// The hook installed on Command captures this, so the destructor clears it.
ConsoleOperations::ConsoleOperations(ConsoleState& state, Command& command) : state_(state), command_(command) {
  // A record read from the device offers "Load" but not "Save" until something is moved.
  command_.conference_read = [this](ConsoleState&) {
    preset_buttons_.save = false;
    preset_buttons_.load = true;
  };
}

// Takes the image lock before clearing the hook, so the clear waits for any current holder of that
// lock.
ConsoleOperations::~ConsoleOperations() {
  Lock lock(state_.image_lock);
  command_.conference_read = nullptr;
}

// --- Connection -------------------------------------------------------------------------------------

bool ConsoleOperations::Connect(Transport t, const std::string& port, uint8_t device_id) {
  // Refuses kNone, and refuses any connect while a link is already open.
  if (t == Transport::kNone || LinkOpen()) return false;
  // Held from before the open until everything is queued: the engine's first turn finds the handshake.
  Lock lock(state_.image_lock);
  // The device id is recorded only for serial links; USB and network links keep the previous one.
  if (t == Transport::kSerial) state_.device_id = device_id;
  // The typed address is kept even when it does not answer, so the dialog offers it again.
  if (t == Transport::kNetwork) session_.device_address = port;
  // If the open fails, the serial id and network address set above stay as they are and nothing is
  // queued.
  if (!command_.OpenLink(t, port)) return false;
  // Both preset buttons are enabled, then the connection queries are queued ahead of the
  // current-program read; the meters are armed only after a successful open.
  preset_buttons_.Set(true);
  command_.ConnectionQueries();
  command_.ReadCurrentProgram();
  state_.meters.armed = true;
  return true;
}

// Closes only a real transport, then clears the link, meter arming, busy flag, current program,
// transfer kind and total under the lock. transfer_start_ is kept, and with a zero total Transfer
// reports zero acknowledged.
void ConsoleOperations::CloseAndForget(Transport t) {
  if (t != Transport::kNone) command_.CloseLink(t);
  Lock lock(state_.image_lock);
  state_.transport = Transport::kNone;
  state_.meters.armed = false;
  state_.busy = false;
  session_.current_program = 0;
  transfer_kind_ = TransferKind::kNone;
  transfer_total_ = 0;
}

// Closes whatever transport is recorded, resets the image and records, and leaves the status
// fields in not-connected mode.
void ConsoleOperations::Disconnect() {
  CloseAndForget(state_.transport);
  ResetToDefaults();
  session_.status = StatusMode::kNotConnected;
}

// lparam carries the engine's reason for the loss. It is compared against the rename and
// factory-reset ExpectedReply values and against kLostDeviceRemoved.
LinkLostOutcome ConsoleOperations::OnLinkLost(Transport t, int lparam) {
  LinkLostOutcome out;
  // A device that never answered the connection handshake was never reached: that is a failed open.
  bool never_answered;
  {
    Lock lock(state_.image_lock);
    // Sampled under the lock before the link is closed and the image reset.
    never_answered = state_.handshake_pending;
  }
  // The tally is taken before CloseAndForget zeroes the transfer kind and total, so the caller
  // still sees how far a cut transfer got.
  out.transfer = Transfer();
  CloseAndForget(t);
  // During an ID search the loss is how the search ends. The first found id becomes the device id,
  // or 0 when nothing answered, and no message is set.
  if (session_.search_mode) {
    out.search_ended = true;
    const std::vector<int> found = FoundDeviceIds();
    Lock lock(state_.image_lock);
    state_.device_id = found.empty() ? 0 : static_cast<uint8_t>(found.front());
  } else if (lparam == static_cast<int>(ExpectedReply::kRenameAck)) {
    out.message = kMsgRenameFailed;
  } else if (lparam == static_cast<int>(ExpectedReply::kFactoryResetAck)) {
    out.message = kMsgFactoryResetFailed;
  } else {
    // The link was open and working: saying it could not be opened would read as a failed connect. A device
    // that went away (unplugged) cannot be opened either.
    out.message = never_answered || lparam == kLostDeviceRemoved ? OpenFailureMessage(t) : kMsgLinkLost;
  }
  // Returned so the caller can close the settings dialog. Search mode is cleared only after the
  // branch above has used it, and every case ends in a full reset.
  out.close_settings = state_.settings_dialog_open;
  session_.search_mode = false;
  ResetToDefaults();
  session_.status = StatusMode::kNotConnected;
  return out;
}

// Returns the default kNotReceived outcome until the engine has stored a version record. The
// version is copied out under the lock so that the comparisons run without it.
VersionOutcome ConsoleOperations::OnVersion() {
  std::string device;
  {
    Lock lock(state_.image_lock);
    if (!state_.records.version_received) return {};
    device.assign(state_.records.version.begin(), state_.records.version.end());
  }
  const EditionInfo& info = InfoFor(state_.edition);
  VersionOutcome out;
  // The first kPrefixLength characters must equal the edition's device prefix; anything else
  // counts as the wrong edition.
  if (device.compare(0, kPrefixLength, info.device_version_prefix) != 0) {
    out = {VersionOutcome::kWrongEdition, kMsgSoftwareVersionError};
  } else {
    // Only major versions are compared, the console's default device version against the device's.
    // So "S-DV1.00" and "S-DV1.99" both give 1 and are accepted.
    const int mine = MajorVersion(info.default_device_version);
    const int theirs = MajorVersion(device);
    // Only the accepted case returns without disconnecting.
    if (theirs == mine) return {VersionOutcome::kAccepted, kNoMessage};
    out = theirs < mine ? VersionOutcome{VersionOutcome::kDeviceTooOld, DeviceTooOldMessage(state_.edition)}
                        : VersionOutcome{VersionOutcome::kConsoleTooOld, ConsoleTooOldMessage(state_.edition)};
  }
  // The message is shown with the link already closed and the image reset.
  Disconnect();
  return out;
}

// Maps the awaited-reply code to its success text; any other code gives the empty pair.
TwinText ConsoleOperations::NetworkAckMessage(int lparam) {
  if (lparam == static_cast<int>(ExpectedReply::kRenameAck)) return kMsgRenameOk;
  if (lparam == static_cast<int>(ExpectedReply::kFactoryResetAck)) return kMsgFactoryResetOk;
  return kNoMessage;
}

// ResetImageToDefaults runs before this lock is taken. The settings record, program name, lock
// flags and fixed lock flags are then reset under it.
void ConsoleOperations::ResetToDefaults() {
  ResetImageToDefaults(state_);
  Lock lock(state_.image_lock);
  SetSettingsResetDefaults(state_.records);
  // The name box must not name a program the console no longer holds.
  state_.records.SetProgramNameDefault();
  state_.locks.Clear();
  state_.fixed_locks.flags.fill(0);
}

// The program name is decoded from the records in the current name encoding, whatever the mode.
StatusTexts ConsoleOperations::Status() const {
  StatusTexts out;
  Lock lock(state_.image_lock);
  out.program_name = ProgramNameText(state_.records.program_name.data(), state_.name_encoding);
  switch (session_.status) {
    case StatusMode::kNotConnected: out.program_number = "NULL"; break;
    case StatusMode::kFromFile: out.program_number = "PC"; break;
    case StatusMode::kConnected: out.program_number = std::to_string(session_.current_program); break;
  }
  // Not connected always shows NULL for the link, even if a transport is still recorded.
  if (session_.status == StatusMode::kNotConnected) {
    out.link = "NULL";
    return out;
  }
  switch (state_.transport) {
    case Transport::kNone: out.link = "NULL"; break;
    // A serial link shows the RS-485 id, for example "ID:3"; a network link shows the address as
    // typed at Connect.
    case Transport::kSerial: out.link = "ID:" + std::to_string(state_.device_id); break;
    case Transport::kUsb: out.link = "USB"; break;
    case Transport::kNetwork: out.link = session_.device_address; break;
  }
  return out;
}

// --- Device ID ------------------------------------------------------------------------------------------

bool ConsoleOperations::SearchDeviceIds(const std::string& port) {
  // Opens a serial link only, with the lock held, marks search mode and queues one probe for each
  // id from 1 to kMaxDeviceId before waking the queue. The search's end arrives through
  // OnLinkLost, which reads the found ids.
  if (LinkOpen()) return false;
  Lock lock(state_.image_lock);
  if (!command_.OpenLink(Transport::kSerial, port)) return false;
  session_.search_mode = true;
  state_.ids.Reset();
  for (int id = 1; id <= kMaxDeviceId; ++id) command_.QueueIdProbe(static_cast<uint8_t>(id));
  command_.SetQueueEvent();
  return true;
}

// Lists ids 1 to kMaxDeviceId whose found flag is set, in ascending order; index 0 is never
// reported.
std::vector<int> ConsoleOperations::FoundDeviceIds() const {
  Lock lock(state_.image_lock);
  std::vector<int> out;
  for (int id = 1; id <= kMaxDeviceId; ++id)
    if (state_.ids.found[id]) out.push_back(id);
  return out;
}

// Rejects an id outside 1 to kMaxDeviceId or equal to the current one. The new id is only queued;
// state_.device_id itself is not changed here.
bool ConsoleOperations::ChangeDeviceId(uint8_t new_id) {
  Lock lock(state_.image_lock);
  if (!LinkOpen() || new_id < 1 || new_id > kMaxDeviceId || new_id == state_.device_id) return false;
  command_.QueueSetDeviceId(new_id);
  command_.SetQueueEvent();
  return true;
}

// Only on a serial link. Switches the id the queries address and requeues the handshake and
// program read without reopening the port.
bool ConsoleOperations::ReconnectToDevice(uint8_t id) {
  Lock lock(state_.image_lock);
  if (state_.transport != Transport::kSerial || id < 1 || id > kMaxDeviceId) return false;
  state_.device_id = id;
  command_.ConnectionQueries();
  command_.ReadCurrentProgram();
  return true;
}

// --- Programs -------------------------------------------------------------------------------------------

bool ConsoleOperations::RecallProgram(int p) { return command_.ReadProgram(p); }

// Status becomes connected only when the command accepted the store.
bool ConsoleOperations::StoreProgram(int p) {
  if (!command_.StoreProgram(p)) return false;
  session_.status = StatusMode::kConnected;
  return true;
}

// Counting happens under the lock, so no other request enters the queue between the two size
// reads. Example: 100 taken and 5 still waiting puts the transfer's first request at 105, and
// growth from 5 to 35 gives a total of 30. A refused queue leaves the previous tally untouched.
void ConsoleOperations::BeginTransfer(TransferKind kind, const std::function<bool()>& queue) {
  Lock lock(state_.image_lock);
  const size_t before = command_.QueueSize();
  // Every request queued before these is answered before them.
  const uint64_t start = command_.queue_taken() + before;
  if (!queue()) return;
  transfer_kind_ = kind;
  transfer_start_ = start;
  transfer_total_ = static_cast<int>(command_.QueueSize() - before);
}

// Acknowledged counts acknowledgements past transfer_start_, capped at the total. With start 105,
// total 30 and 120 acknowledged, it reports 15; an acknowledged count at or below the start
// reports 0.
TransferTally ConsoleOperations::Transfer() const {
  TransferTally t;
  t.kind = transfer_kind_;
  t.total = transfer_total_;
  const uint64_t acked = command_.queue_acknowledged();
  t.acknowledged = acked <= transfer_start_ ? 0 : static_cast<int>(std::min<uint64_t>(acked - transfer_start_, transfer_total_));
  return t;
}

bool ConsoleOperations::WriteCurrentProgram() {
  bool queued = false;
  // The lambda both answers BeginTransfer and records the result here, since BeginTransfer returns
  // nothing.
  BeginTransfer(TransferKind::kScene, [&] { return queued = command_.WriteCurrentProgram(); });
  if (!queued) return false;
  session_.status = StatusMode::kConnected;
  return true;
}

// A read, so no transfer tally is started.
bool ConsoleOperations::ReadAllPrograms() { return command_.ReadAllPrograms(); }

bool ConsoleOperations::WriteAllPrograms() {
  bool queued = false;
  BeginTransfer(TransferKind::kBank, [&] { return queued = command_.WriteAllPrograms(); });
  return queued;
}

// Runs the text through the stored encoding, so the caller sees the name as it would be stored; if
// encoding fails, the trimmed text comes back unchanged.
std::string CutProgramName(std::string_view text, const std::string& charset) {
  std::string bytes;
  if (ProgramNameBytes(text, charset, bytes) != NameEncodeStatus::kOk) return std::string(Trim(text));
  return DecodeName(bytes, charset);
}

// True when the text encodes without a cut, and also when it cannot be encoded at all.
bool ProgramNameFits(std::string_view text, const std::string& charset) {
  std::string bytes;
  bool cut = false;
  return EncodeName(Trim(text), charset, kNameSize, bytes, &cut) != NameEncodeStatus::kOk || !cut;
}

ProgramActionResult ConsoleOperations::PerformProgramAction(bool store, int p, std::string_view name_text,
                                                            std::string* shown) {
  // Checks the program number and then the link, both before taking the lock.
  if (p < 1 || p > kProgramCount) return ProgramActionResult::kInvalidProgram;
  if (!LinkOpen()) return ProgramActionResult::kNeedLink;
  Lock lock(state_.image_lock);
  const std::string& charset = state_.name_encoding;
  auto& stored = state_.programs.Program(p).name;
  const std::string typed(Trim(name_text));
  std::string bytes;
  // A name equal to the stored one, once both are trimmed, reuses the stored bytes. An empty typed
  // name always takes the encode path and gives empty bytes.
  if (!typed.empty() && typed == Trim(DecodeName(stored.data(), kNameSize, charset))) {
    // The name as listed, not edited: its bytes go back exactly, even those that do not decode here.
    bytes = FieldToText(stored.data(), kNameSize);
  } else if (ProgramNameBytes(typed, charset, bytes) != NameEncodeStatus::kOk) {
    return ProgramActionResult::kNameNotInCodePage;
  }
  // Empty bytes are allowed for recall but not for store, and this check comes before any field is
  // written, so a refused store leaves the names untouched.
  if (store && bytes.empty()) return ProgramActionResult::kNeedName;
  // The same bytes become both the current name record and the listed program's name.
  PutNameField(bytes, state_.records.program_name.data(), kNameSize);
  PutNameField(bytes, stored.data(), kNameSize);
  if (shown) *shown = ProgramNameText(stored.data(), charset);
  // current_program is set before the request; the result of StoreProgram or RecallProgram is not
  // checked, so kDone means the names were written.
  session_.current_program = p;
  if (store)
    StoreProgram(p);
  else
    RecallProgram(p);
  return ProgramActionResult::kDone;
}

// Zeroes the program's name and the current name, then asks the command to set p's name; the rest
// of the program is not touched.
ProgramActionResult ConsoleOperations::DeleteProgram(int p) {
  if (p < 1 || p > kProgramCount) return ProgramActionResult::kInvalidProgram;
  Lock lock(state_.image_lock);
  if (!LinkOpen()) return ProgramActionResult::kNeedLink;
  state_.programs.Program(p).name.fill(0);
  state_.records.program_name.fill(0);
  command_.SetProgramName(p);
  return ProgramActionResult::kDone;
}

// --- Device-wide records -----------------------------------------------------------------------------------

bool ConsoleOperations::WriteSystemItem(uint8_t it, int program) {
  // Only these six items pass; any other item is refused before the lock or the link is checked.
  switch (it) {
    case item::kProgramName:
    case item::kStartup:
    case item::kFactoryReset:
    case item::kNetworkName:
    case item::kSettings:
    case item::kConference: break;
    default: return false;
  }
  Lock lock(state_.image_lock);
  if (!LinkOpen()) return false;
  command_.QueueSystemWrite(program, it);
  command_.SetQueueEvent();
  return true;
}

bool ConsoleOperations::SendSettings(const SystemSettings& s) {
  Lock lock(state_.image_lock);
  // Without a link the change is not even packed: the dialog shows the packed record when it reopens.
  if (!LinkOpen()) return false;
  s.PackInto(state_.records.settings);
  command_.QueueSystemWrite(0, item::kSettings);
  return true;
}

bool ConsoleOperations::SetConferenceRecord(const ConferenceRecord& r) {
  Lock lock(state_.image_lock);
  // The record is stored even without a link, and then false is returned.
  state_.records.conference = r.Pack();
  if (!LinkOpen()) return false;
  command_.QueueSystemWrite(0, item::kConference);
  return true;
}

bool ConsoleOperations::SetStartupProgram(int program) {
  // Accepts 0 to kProgramCount, and an unchanged value returns false without queueing. Offline,
  // the value is still stored and true is returned.
  if (program < 0 || program > kProgramCount) return false;
  Lock lock(state_.image_lock);
  if (program == state_.records.startup_program) return false;
  state_.records.startup_program = static_cast<uint8_t>(program);
  if (LinkOpen()) {
    command_.QueueSystemWrite(0, item::kStartup);
    command_.SetQueueEvent();
  }
  return true;
}

bool ConsoleOperations::RenameNetwork(std::string_view name) {
  const std::string_view text = Trim(name);
  Lock lock(state_.image_lock);
  if (!LinkOpen()) return false;
  state_.records.network_name.fill(0);
  // At most kNetworkNameMax bytes of the trimmed name go into a zeroed field, and the length
  // copied is recorded; the cut counts bytes, not characters.
  const size_t n = std::min(text.size(), static_cast<size_t>(kNetworkNameMax));
  std::copy_n(text.begin(), n, state_.records.network_name.begin());
  state_.records.network_name_length = static_cast<int>(n);
  command_.QueueSystemWrite(0, item::kNetworkName);
  command_.SetQueueEvent();
  return true;
}

// Queues kFactoryReset with program 0; OnLinkLost and NetworkAckMessage both recognise its
// acknowledgement code.
bool ConsoleOperations::NetworkFactoryReset() { return WriteSystemItem(item::kFactoryReset, 0); }

// --- Camera control ---------------------------------------------------------------------------------------

CameraProtocol ConsoleOperations::protocol() const {
  Lock lock(state_.image_lock);
  // Byte 22 of the conference record selects the protocol: 1 means SONY_VISCA and any other value
  // means PELCO_D.
  return state_.records.conference[22] == 1 ? CameraProtocol::kSonyVisca : CameraProtocol::kPelcoD;
}

bool ConsoleOperations::SendCameraFrame(int type) {
  // The protocol is read and the frame built before this lock is taken; an empty frame or a closed
  // link sends nothing.
  const CameraProtocol p = protocol();
  const auto frame = camera_.Frame(p, type);
  Lock lock(state_.image_lock);
  if (!LinkOpen() || frame.empty()) return false;
  command_.QueueCameraFrame(frame.data(), static_cast<int>(frame.size()));
  // A PELCO_D preset command is followed by a stop.
  if (p == CameraProtocol::kPelcoD && (type == cam::kGoToPreset || type == cam::kSetPreset)) {
    const auto stop = camera_.Frame(p, cam::kStop);
    command_.QueueCameraFrame(stop.data(), static_cast<int>(stop.size()));
  }
  return true;
}

bool ConsoleOperations::CameraButton(int control_id, bool pressed) {
  // The frame is sent and the buttons enabled even if SendCameraFrame refuses, for example with no
  // link. False comes back only when the button has no frame.
  const int type = CameraButtonFrameType(control_id, pressed, protocol());
  if (type < 0) return false;
  SendCameraFrame(type);
  preset_buttons_.Set(true);
  return true;
}

void ConsoleOperations::CameraSavePreset() {
  // Save disables the buttons before sending and Load sends first; both end with Save and Load
  // disabled.
  preset_buttons_.Set(false);
  SendCameraFrame(cam::kSetPreset);
}

void ConsoleOperations::CameraLoadPreset() {
  SendCameraFrame(cam::kGoToPreset);
  preset_buttons_.Set(false);
}

bool ConsoleOperations::SetCameraProtocol(CameraProtocol p) {
  {
    Lock lock(state_.image_lock);
    const auto value = static_cast<uint8_t>(p);
    // An unchanged choice returns false before ApplyCameraProtocol, so the buttons keep their
    // state. A new choice is queued only when linked.
    if (state_.records.conference[22] == value) return false;
    state_.records.conference[22] = value;
    if (LinkOpen()) command_.QueueSystemWrite(0, item::kConference);
  }
  ApplyCameraProtocol();
  return true;
}

bool ConsoleOperations::SetCameraAddress(int a) {
  // Each setter patches the frames of the protocol in force now; only a real change enables Save
  // and Load.
  const bool changed = camera_.SetAddress(protocol(), a);
  if (changed) preset_buttons_.Set(true);
  return changed;
}

bool ConsoleOperations::SetCameraSpeed(int s) {
  const bool changed = camera_.SetSpeed(protocol(), s);
  if (changed) preset_buttons_.Set(true);
  return changed;
}

bool ConsoleOperations::SetCameraPreset(int p) {
  const bool changed = camera_.SetPreset(protocol(), p);
  if (changed) preset_buttons_.Set(true);
  return changed;
}

// --- Locks ------------------------------------------------------------------------------------------------

bool ConsoleOperations::SendLockRequest(uint8_t sub, int program, bool fill) {
  Lock lock(state_.image_lock);
  // Refused without a link; otherwise the lock record is queued and the queue woken.
  if (!LinkOpen()) return false;
  command_.QueueLockRecord(program, sub, fill);
  command_.SetQueueEvent();
  return true;
}

bool ConsoleOperations::SendLockRecord(bool send) {
  // With send false nothing is queued and false is returned.
  return send && SendLockRequest(lock_sub::kWrite, 0, true);
}

bool ConsoleOperations::StorePassword(std::string_view password) {
  {
    Lock lock(state_.image_lock);
    // A refused password returns false with nothing queued. An accepted one returns true even when
    // the lack of a link keeps the record from going out.
    if (!SetLockPassword(state_.locks, password)) return false;
  }
  SendLockRequest(lock_sub::kWrite, 0, true);
  return true;
}

// --- Parameter files --------------------------------------------------------------------------------------

FileOutcome ConsoleOperations::LoadScene(const std::string& path) {
  FileOutcome out;
  out.path = path;
  SceneContent scene;
  // The file is read without the lock; on error the state is unchanged and out.done stays false.
  out.error = ReadSceneFile(path, state_.edition, scene, &out.reason);
  if (out.error != FileError::kNone) return out;
  {
    // The engine never sees a half-loaded image, and the device write is queued before it looks again.
    Lock lock(state_.image_lock);
    ApplyScene(state_, scene);
    WriteCurrentProgram();
  }
  // The name comes from the file path. The status ends as kFromFile even when WriteCurrentProgram
  // set it to connected.
  NameProgramFromFile(state_, path);
  session_.status = StatusMode::kFromFile;
  out.done = true;
  return out;
}

FileOutcome ConsoleOperations::SaveScene(const std::string& path) {
  FileOutcome out;
  // The edition's scene extension is applied first, and that path is the one written and returned.
  out.path = WithExtension(path, InfoFor(state_.edition).scene_extension);
  out.error = WriteSceneFile(out.path, state_.edition, CurrentScene(state_), &out.reason);
  if (out.error != FileError::kNone) return out;
  NameProgramFromFile(state_, out.path);
  session_.status = StatusMode::kFromFile;
  out.done = true;
  return out;
}

FileOutcome ConsoleOperations::LoadBankAndWriteAll(const std::string& path) {
  FileOutcome out;
  out.path = path;
  // Without a link, or with a path lacking the bank extension, it returns done false with error
  // kNone: the silent end.
  if (!LinkOpen() || !PathHasExtensionText(path, InfoFor(state_.edition).bank_extension)) return out;
  // The bank is held on the heap and is read and adjusted before the lock is taken.
  auto bank = std::make_unique<BankContent>();
  out.error = ReadBankFile(path, state_.edition, *bank, &out.reason);
  if (out.error != FileError::kNone) return out;
  // Stored programs go out whole, past the scan: the rule the device keeps is applied here.
  for (ProgramSlot& slot : *bank) HoldCompressorsAtLimiters(slot.image);
  // The lock stays held through WriteAllPrograms until the function returns.
  Lock lock(state_.image_lock);
  state_.programs.all = *bank;
  WriteAllPrograms();
  out.done = true;
  return out;
}

FileOutcome ConsoleOperations::SaveBank(const std::string& path) {
  FileOutcome out;
  out.path = WithExtension(path, InfoFor(state_.edition).bank_extension);
  auto bank = std::make_unique<BankContent>();
  {
    // The bank is copied under the lock, so the file write afterwards runs without it.
    Lock lock(state_.image_lock);
    *bank = state_.programs.all;
  }
  out.error = WriteBankFile(out.path, state_.edition, *bank, &out.reason);
  out.done = out.error == FileError::kNone;
  return out;
}

void ConsoleOperations::SettingsDialogClosed() {
  std::scoped_lock<std::recursive_mutex> lock(state_.image_lock);
  state_.settings_dialog_open = false;
  // Wakes the queue only when a link exists and requests are waiting.
  if (state_.transport != Transport::kNone && command_.QueueSize() > 0) command_.SetQueueEvent();
}

void ConsoleOperations::WakeIfEdited() {
  std::scoped_lock<std::recursive_mutex> lock(state_.image_lock);
  // Compares the whole image with its shadow under the lock; only a difference on an open link
  // wakes the engine.
  if (state_.transport != Transport::kNone && !(state_.image == state_.shadow)) command_.Wake();
}

}  // namespace zorvan
