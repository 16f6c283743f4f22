#include "cli/settings_cmd.h"

#include <iostream>
#include <mutex>
#include <thread>

#include "cli/exit_status.h"
#include "core/links/standard_links.h"
#include "core/operations/console_ops.h"
#include "core/operations/locks.h"
#include "core/operations/settings_keys.h"
#include "core/protocol/command.h"
#include "core/protocol/data_conver.h"
#include "core/protocol/note_queue.h"

namespace zorvan {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUsageLine = "usage: zorvanctl LINK settings [set KEY VALUE]";

const char* English(const TwinText& t) { return t.Pick(UiLanguage::kEnglish); }

bool KeyShown(const SettingsKeyInfo& k, Edition e) { return !k.camera || EditionHasCamera(e); }

// One connection to one device, with its own state and send engine.
class SettingsSession {
 public:
  SettingsSession(const DeviceTarget& target, const SettingsCommand& command, const CliEnvironment& env)
      : target_(target), timeout_(command.timeout), state_(command.edition), engine_(state_, notes_),
        ops_(state_, engine_), note_(env.err) {
    InstallStandardLinks(engine_, env.usb_backend);
  }
  ~SettingsSession() {
    // The links close as at the end of a program: no settle pauses for a link that is never opened again
    // (they cost every call a fifth of a second).
    engine_.Shutdown();
  }

  bool Connect(std::string& error);
  // The device's own settings lock refuses reading and changing alike, as the console's settings window.
  bool Allowed(std::string& error) {
    std::scoped_lock lock(state_.image_lock);
    if (!IsLocked(state_.locks, lock::kSetting)) return true;
    error = std::string("locked on the device: \"") + English(LockItemText(lock::kSetting)) + "\"";
    return false;
  }
  DeviceWideSettings Current() { return DeviceWideSettings::FromState(state_); }
  // Sends the record `key` lives in with `next`'s values and returns once the device has acknowledged it.
  bool Send(const SettingsKeyInfo& key, const DeviceWideSettings& next, std::string& error);

 private:
  bool Await(Note note, std::string& error);
  bool AwaitRename(std::string& error);
  bool Settle(std::string& error);
  bool LinkLost(const NoteRecord& note, std::string& error) {
    const LinkLostOutcome lost = ops_.OnLinkLost(static_cast<Transport>(note.wparam), note.lparam);
    error = English(lost.message);
    if (error.empty()) error = "the link was lost";
    return false;
  }

  DeviceTarget target_;
  std::chrono::seconds timeout_;
  ConsoleState state_;
  NoteQueue notes_;
  Command engine_;
  ConsoleOperations ops_;
  std::ostream* note_;
};

bool SettingsSession::Await(Note note, std::string& error) {
  auto got = notes_.WaitFor({note, Note::kLinkLost}, timeout_);
  if (!got) {
    error = "no answer from the device in time";
    return false;
  }
  if (got->note == Note::kLinkLost && note != Note::kLinkLost) return LinkLost(*got, error);
  return true;
}

// The rename reports its own outcome. Over the network the device's network module restarts on it, so the
// link drops right after sending instead: the name went out, but no acknowledgement can come back.
bool SettingsSession::AwaitRename(std::string& error) {
  auto got = notes_.WaitFor({Note::kNetworkAck, Note::kLinkLost}, timeout_);
  if (!got) {
    error = "no answer from the device in time";
    return false;
  }
  if (got->note == Note::kNetworkAck) return true;
  if (target_.link == Transport::kNetwork) {
    ops_.OnLinkLost(static_cast<Transport>(got->wparam), got->lparam);
    *note_ << "sent; the device restarts its network module, so the network link closed without an "
              "acknowledgement\n";
    return true;
  }
  return LinkLost(*got, error);
}

bool SettingsSession::Connect(std::string& error) {
  if (target_.link == Transport::kNone) {
    error = "a link is needed: --net HOST[:PORT], --usb or --serial PORT";
    return false;
  }
  if (!ops_.Connect(target_.link, target_.port, static_cast<uint8_t>(target_.id))) {
    error = English(target_.link == Transport::kSerial ? kMsgOpenComFailed
                    : target_.link == Transport::kUsb  ? kMsgOpenUsbFailed
                                                       : kMsgOpenNetFailed);
    return false;
  }
  if (!Await(Note::kVersion, error)) return false;
  const VersionOutcome version = ops_.OnVersion();
  if (version.result != VersionOutcome::kAccepted) {
    error = English(version.message);
    if (error.empty()) error = "the device did not tell its version";
    return false;
  }
  // The connection queries (settings, conference record, start-up program, network name) come before the
  // program read, so its end means they are in.
  if (!Await(Note::kProgramRead, error)) return false;
  ops_.OnProgramRead();
  return true;
}

bool SettingsSession::Settle(std::string& error) {
  const auto deadline = std::chrono::steady_clock::now() + timeout_;
  for (;;) {
    // Read before looking, so that an exchange ending in between still wakes the wait below.
    const uint64_t seen = engine_.exchange_ends();
    if (auto lost = notes_.WaitFor(Note::kLinkLost, 0ms)) return LinkLost(*lost, error);
    if (engine_.Settled()) return true;
    // Meter polls end exchanges too: the deadline holds however often they wake this.
    if (!engine_.WaitExchangeEnd(seen, deadline) || std::chrono::steady_clock::now() > deadline) {
      error = "the device did not acknowledge in time";
      return false;
    }
  }
}

bool SettingsSession::Send(const SettingsKeyInfo& key, const DeviceWideSettings& next, std::string& error) {
  switch (key.item) {
    case SettingsItem::kSystem:
      ops_.SendSettings(next.system);
      break;
    case SettingsItem::kConference:
      ops_.SetConferenceRecord(next.conference);
      break;
    case SettingsItem::kStartup:
      // The same program again sends nothing, as in the dialog.
      if (!ops_.SetStartupProgram(next.startup_program)) return true;
      break;
    case SettingsItem::kNetworkName:
      if (!ops_.RenameNetwork(next.network_name)) {
        error = "the link is not open";
        return false;
      }
      return AwaitRename(error);
  }
  // Items 52 and 53 wait in the queue for the engine's next turn; no settings dialog is open to serve them.
  engine_.SetQueueEvent();
  return Settle(error);
}

int PrintAll(SettingsSession& session, const SettingsCommand& command, std::ostream& out) {
  const DeviceWideSettings s = session.Current();
  for (const SettingsKeyInfo& k : SettingsKeys())
    if (KeyShown(k, command.edition)) out << k.name << " " << FormatSettingsKey(s, k.name) << "\n";
  return 0;
}

int SetOne(const DeviceTarget& target, const SettingsCommand& command, const CliEnvironment& env,
           const SettingsKeyInfo& key, const std::string& value) {
  SettingsSession session(target, command, env);
  std::string error;
  if (!session.Connect(error) || !session.Allowed(error)) {
    *env.err << error << "\n";
    return kFailed;
  }
  DeviceWideSettings next = session.Current();
  // Rules that depend on what the device holds (a slave's output) are checked here, still before sending.
  if (!ApplySettingsKey(next, key.name, value, error)) {
    *env.err << error << "\n";
    return kUsage;
  }
  if (!session.Send(key, next, error)) {
    *env.err << error << "\n";
    return kFailed;
  }
  *env.out << key.name << " " << FormatSettingsKey(next, key.name) << "\n";
  return 0;
}

}  // namespace

std::string SettingsHelpText() {
  std::string text =
      "zorvanctl LINK settings\n"
      "  Prints every device-wide setting of the device, one \"KEY VALUE\" line each, in this order.\n"
      "zorvanctl LINK settings set KEY VALUE\n"
      "  Changes one setting and returns once the device has acknowledged it. The value is written as the\n"
      "  listing prints it. Keys and values (camera keys with --edition J only):\n";
  for (const SettingsKeyInfo& k : SettingsKeys()) text += "    " + k.name + "  " + k.values + "\n";
  return text;
}

int RunSettingsCommand(const SettingsCommand& command, const CliEnvironment& env) {
  const auto& a = command.args;
  const bool set = !a.empty() && a[0] == "set";
  if (!(a.empty() || (set && a.size() == 3))) {
    *env.err << kUsageLine << "\n";
    return kUsage;
  }
  const SettingsKeyInfo* key = nullptr;
  if (set) {
    // A bad key or value is refused before any device is touched.
    key = FindSettingsKey(a[1]);
    std::string error;
    if (!key || !KeyShown(*key, command.edition)) {
      *env.err << "unknown key: " << a[1] << " (zorvanctl settings --help lists them)\n";
      return kUsage;
    }
    DeviceWideSettings probe;
    probe.system = SystemSettings::StartDefaults();
    if (!ApplySettingsKey(probe, key->name, a[2], error)) {
      // The probe is a master: only the value itself can be wrong here.
      *env.err << error << "\n";
      return kUsage;
    }
  }
  if (command.targets.empty()) {
    *env.err << "a link is needed: --net HOST[:PORT], --usb or --serial PORT\n";
    return kUsage;
  }
  return RunOnTargets(command.targets, env, [&](const DeviceTarget& target, const CliEnvironment& one) {
    if (set) return SetOne(target, command, one, *key, a[2]);
    SettingsSession session(target, command, one);
    std::string error;
    if (!session.Connect(error) || !session.Allowed(error)) {
      *one.err << error << "\n";
      return kFailed;
    }
    return PrintAll(session, command, *one.out);
  });
}

}  // namespace zorvan
