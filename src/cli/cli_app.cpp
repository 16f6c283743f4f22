/*
 * The command-line tool for the device. RunCli parses the arguments into Options and then does one
 * of these: prints help or the version, hands settings to its own runner, repeats a roll-out
 * command over several targets, or runs a single Tool. A Tool connects its ConsoleState,
 * NoteQueue, Command and ConsoleOperations. Each command connects, checks the device's locks and
 * asks the operations layer to act. It then waits for a specific note, or for the command queue to
 * settle. Results go to the out stream; every failure goes through Fail to the err stream, and the
 * exit status is 0, kFailed or kUsage.
 */
#include "cli/cli_app.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "cli/exit_status.h"
#include "cli/progress_line.h"
#include "core/operations/channel_params.h"
#include "cli/settings_cmd.h"
#include "cli/report_cmd.h"
#include "cli/targets.h"
#include "core/filters/frequency_grid.h"
#include "core/filters/num_field.h"
#include "core/filters/ktveq.h"
#include "core/links/link_messages.h"
#include "core/links/standard_links.h"
#include "core/operations/console_ops.h"
#include "core/operations/locks.h"
#include "core/operations/parameter_files.h"
#include "core/protocol/command.h"
#include "core/protocol/data_conver.h"
#include "core/protocol/note_queue.h"
#include "core/text/names.h"
#include "core/protocol/version.h"

namespace zorvan {
namespace {

using namespace std::chrono_literals;

// Written to the out stream with exit 0 when --help is given without a command. With no command at
// all it goes to the err stream and the exit status is kUsage.
const char* kToolHelp =
    "usage: zorvanctl [LINK] [--edition S|J] [--timeout SEC] [--name-encoding CHARSET] COMMAND [ARGS]\n"
    "\n"
    "Link (one of):\n"
    "  --net HOST[:PORT]        network, port 8899 by default\n"
    "  --usb                    USB\n"
    "  --serial PORT [--id N]   RS-485 on PORT, device ID N (1 by default)\n"
    "Several devices, one after another (write-scene, restore, recall, store, settings set):\n"
    "  --net HOST[:PORT],HOST[:PORT],...  or  --serial PORT --id N,N,...\n"
    "Names: --name-encoding CHARSET  the device's code page for program names (GBK by default)\n"
    "\n"
    "Commands:\n"
    "  info                     device version, current program, programs 1-30, start-up program, network name\n"
    "  ids --serial PORT        search the RS-485 bus and print the device IDs found\n"
    "  read-scene FILE          save the device's current program to a scene file\n"
    "  write-scene FILE         load a scene file into the device as its current program\n"
    "  recall N                 make program N (1-30) the device's current program\n"
    "  store N NAME             store the current program as program N named NAME\n"
    "  delete N                 delete program N\n"
    "  backup FILE              save all 30 programs to a bank file\n"
    "  restore FILE             write all 30 programs of a bank file to the device\n"
    "  get CH PARAM             print a channel parameter (CH: in1..in8, out1..out8)\n"
    "  set CH PARAM VALUE       change a channel parameter; returns once the device has acknowledged it\n"
    "  meters [--count K]       print meter readings as they arrive (K readings, 10 by default)\n"
    "  curve CH [--scene FILE]  the channel's summed EQ and crossover response, \"FREQUENCY DB\" per line\n"
    "  settings [set KEY VALUE] print the device-wide settings, \"KEY VALUE\" per line, or change one\n"
    "  report [--scene FILE] [--lang en|zh] [--xlsx FILE | --csv FILE | --pdf FILE]\n"
    "                           the parameter report, as tab-separated text or into a file\n"
    "  diff A B                 the parameters that differ between two scene files or \"device\"\n"
    "\n"
    "\n"
    "The device's system locks apply: \"1.Load data\" stops recall, write-scene, backup and restore;\n"
    "\"2.Save data\" stops store, read-scene, backup and restore; \"3.Delete data\" stops delete.\n"
    "zorvanctl COMMAND --help tells more about a command; zorvanctl --version prints the release.\n";

// Appended to the help of the commands that roll out to several devices.
const std::string kSeveralDevices =
    "  LINK may name several devices (--net A,B,C or --serial PORT --id 3,5,17): each in turn, one result line each.\n";

// Its keys are exactly the commands RunCli accepts, since RunCli checks count() before anything
// runs. The text up to the first newline of each entry doubles as the one-line usage printed by
// Run's need() and by RunRollout.
const std::map<std::string, std::string> kCommandHelp = {
    {"info", "zorvanctl LINK info\n  Prints \"version V\", \"current NAME\", \"N NAME\" for programs 1-30, "
             "\"startup N\" and \"network NAME\".\n"},
    {"ids", "zorvanctl ids --serial PORT\n  Probes device IDs 1-250 on the bus and prints each ID that answers.\n"},
    {"read-scene", "zorvanctl LINK read-scene FILE\n  Reads the device's current program into a scene file "
                   "(the edition's extension is added when missing).\n"},
    {"write-scene", std::string("zorvanctl LINK write-scene FILE\n  Sends a scene file to the device as its current program, "
                    "with the same requests as the console's scene load.\n") + kSeveralDevices},
    {"recall", std::string("zorvanctl LINK recall N\n  Recalls program N (1-30).\n") + kSeveralDevices},
    {"store", std::string("zorvanctl LINK store N NAME\n  Stores the device's current program as program N named "
                          "NAME.\n") + kSeveralDevices},
    {"delete", "zorvanctl LINK delete N\n  Deletes program N (1-30).\n"},
    {"backup", "zorvanctl LINK backup FILE\n  Reads all 30 programs into a bank file.\n"},
    {"restore", std::string("zorvanctl LINK restore FILE\n  Writes all 30 programs of a bank file to the device.\n") + kSeveralDevices},
    {"get", "zorvanctl LINK get CH PARAM\n  CH: in1..in8, out1..out8. PARAM: name, on, polarity, gain (dB), "
            "delay (ms), master (dB or OFF), hp.freq, lp.freq (Hz), eqN.freq (Hz), eqN.gain (dB), eqN.bw "
            "(octaves), eqN.type (PEQ, Lo_Shf, Hi_Shf). A function locked on the device shows \"Lock\".\n"},
    {"set", "zorvanctl LINK set CH PARAM VALUE\n  As get; the value in the same units. Returns once the device "
            "has acknowledged the change. A function locked on the device is refused; so is a value outside the "
            "parameter's range, with the range, before anything is sent.\n"},
    {"meters", "zorvanctl LINK meters [--count K]\n  Prints K meter readings: 16 raw meter bytes, inputs 1-8 then "
               "outputs 1-8.\n"},
    {"curve", "zorvanctl [LINK] curve CH [--scene FILE]\n  The summed equaliser and crossover response of a "
              "channel on the 241-point grid, from the device or offline from a scene file.\n"},
    {"settings", SettingsHelpText()},
    {"report", kReportCommandHelp},
    {"diff", kDiffCommandHelp},
};

// Filled by ParseOptions. After a successful parse, port and id hold the first target's port and
// id, and targets holds every device named.
struct Options {
  Transport link = Transport::kNone;
  std::string port;
  int id = 1;
  // Passed to ParseTargets as typed, so with no --id a serial link addresses device 1.
  std::string ids = "1";  // as typed; several for a roll-out
  std::vector<DeviceTarget> targets;
  Edition edition = Edition::kS;
  // --timeout accepts 1 to 3600 s. Backup and Restore raise it to at least 120 s for their own
  // waits.
  std::chrono::seconds timeout{30};
  std::string name_encoding = kDefaultNameEncoding;  // the device's code page for program names
  std::string command;
  std::vector<std::string> args;
  bool help = false;
  bool version = false;
};

// Succeeds only when the whole string is consumed and the value lies in [lo, hi]. For example,
// "12" with 1-30 gives 12, while "12x" and "31" fail. Text stoi rejects, including values that
// overflow int, lands in the catch. On failure out is left unchanged.
bool ParseInt(const std::string& s, int lo, int hi, int& out) {
  try {
    size_t used = 0;
    const int v = std::stoi(s, &used);
    if (used != s.size() || v < lo || v > hi) return false;
    out = v;
    return true;
  } catch (...) {
    return false;
  }
}

// Why a link could not be opened, as ": reason" after the link's message; empty when unknown.
std::string OpenFailureReason(int err, const std::string& port) {
  // The port is not repeated: a roll-out labels each device's lines itself.
  (void)port;
  const std::string where;
  // Maps the errno saved by Connect to a suffix. For example, ECONNREFUSED gives ": connection
  // refused; is the device (or zorvan-device) running?", and 0 gives nothing, so the link's
  // message stands alone.
  switch (err) {
    case 0: return {};
    case ECONNREFUSED: return ": connection refused" + where + "; is the device (or zorvan-device) running?";
    case ENOENT:
    case ENODEV:
    case ENXIO: return ": no such port" + where;
    case EACCES:
    case EPERM:
      return ": permission denied" + where + "\n" + std::string(kMsgSerialPermission.en);
    case ETIMEDOUT: return ": time-out" + where + "; no answer from the address";
    case EHOSTUNREACH:
    case ENETUNREACH: return ": the address does not answer" + where;
    case EINVAL: return ": not an address" + where + "; HOST[:PORT] expected";
    default: return ": " + std::string(std::strerror(err)) + where;
  }
}

// Runs one command against one device. A roll-out builds a fresh Tool for each target, so nothing
// carries over from one device to the next.
class Tool {
 public:
  // The member declaration order matters here. command_ takes references to state_ and notes_, and
  // ops_ takes both state_ and command_, so all of these must be constructed before they are
  // handed on.
  Tool(const Options& o, const CliEnvironment& env)
      : opt_(o), out_(*env.out), err_(*env.err), progress_(*env.err, env.err_is_terminal), state_(o.edition), command_(state_, notes_), ops_(state_, command_) {
    models_.Attach(state_);
    state_.name_encoding = o.name_encoding;
    InstallStandardLinks(command_, env.usb_backend);
    // Only the long transfers (all programs, a bank) count their packets; a scene's few writes do not.
    notes_.on_bulk = [this](int packets) { progress_.Start("transfer", packets > 16 ? packets : 0); };
    notes_.on_progress = [this](ProgressTarget target, int value) {
      // The progress line receives value + 1, so a transfer note carrying 0 shows as one step
      // done.
      if (target == ProgressTarget::kTransfer) progress_.Step(value + 1);
    };
  }
  ~Tool() {
    // The links close as at the end of a program: no settle pauses for a link that is never opened again
    // (they cost every call a fifth of a second).
    command_.Shutdown();
  }

  int Run();

 private:
  // Always returns false. Commands use the comma operator, as in return Fail(...), kFailed, to
  // report and pick an exit code in one line. Breaking the progress line first keeps the message
  // off a half-drawn bar.
  bool Fail(const std::string& message) {
    progress_.Break();
    err_ << message << "\n";
    return false;
  }
  const char* Text(const TwinText& t) { return t.Pick(UiLanguage::kEnglish); }
  // The file message with the path and the reason.
  std::string FileFailure(const FileOutcome& f) {
    // With an empty reason the path stands in. For example, error text plus ": bank.bin". With
    // both empty, only the error text is shown.
    const std::string reason = f.reason.empty() ? f.path : f.reason;
    return std::string(Text(MessageFor(f.error))) + (reason.empty() ? "" : ": " + TerminalSafe(reason));
  }

  bool Connect();
  // Waits for a note, or fails on a lost link or the time-out.
  bool Await(Note note);
  // Handles a link-lost note: the message, and what a transfer cut short left behind.
  bool LinkLost(const NoteRecord& lost);
  // Returns once everything queued and every change in the image has been acknowledged by the device.
  bool Settle();
  // Commands that need a device call this through Connect. Curve with --scene, and the offline
  // report or diff, never do.
  bool NeedLink();
  // The device's system locks limit this tool as they limit the console's program manager.
  bool Allowed(std::initializer_list<int> system_locks);
  // A locked function can be neither read nor changed, as in the console's panels.
  bool FunctionLocked(const ChannelRef& ch, const std::string& param);

  int Info();
  int Ids();
  int ReadScene(const std::string& path);
  int WriteScene(const std::string& path);
  int Recall(const std::string& n);
  int Store(const std::string& n, const std::string& name);
  int Delete(const std::string& n);
  int Backup(const std::string& path);
  int Restore(const std::string& path);
  int Get(const std::string& ch, const std::string& param);
  int Set(const std::string& ch, const std::string& param, const std::string& value);
  int Meters();
  int Curve();

  Options opt_;
  std::ostream& out_;
  std::ostream& err_;
  ProgressLine progress_;
  ConsoleState state_;
  NoteQueue notes_;
  Command command_;
  ConsoleOperations ops_;
  ChannelModels models_;
};

bool Tool::NeedLink() {
  if (opt_.link != Transport::kNone) return true;
  return Fail("a link is needed: --net HOST[:PORT], --usb or --serial PORT");
}

// Reads the lock flags under image_lock and reports only the first locked item of the list. An
// empty list always passes.
bool Tool::Allowed(std::initializer_list<int> system_locks) {
  std::scoped_lock lock(state_.image_lock);
  for (int k : system_locks)
    if (IsLocked(state_.locks, k)) return Fail(std::string("locked on the device: \"") + Text(LockItemText(k)) + "\"");
  return true;
}

// An unknown parameter maps to -1 and so is never reported as locked.
bool Tool::FunctionLocked(const ChannelRef& ch, const std::string& param) {
  const int k = ParamLockFlag(ch.region, param);
  std::scoped_lock lock(state_.image_lock);
  return k >= 0 && IsLocked(state_.locks, k);
}

// Waits for the requested note or for kLinkLost, whichever comes first. A lost link while waiting
// for another note is turned into LinkLost's message. An empty result means the time-out ran out.
bool Tool::Await(Note note) {
  auto got = notes_.WaitFor({note, Note::kLinkLost}, opt_.timeout);
  if (!got) return Fail("no answer from the device in time");
  if (got->note == Note::kLinkLost && note != Note::kLinkLost) return LinkLost(*got);
  return true;
}

// Checks run in this order: a transfer cut short, then no message, then an unplugged device, then
// an open that never got an answer, then any other message.
bool Tool::LinkLost(const NoteRecord& lost) {
  const LinkLostOutcome outcome = ops_.OnLinkLost(static_cast<Transport>(lost.wparam), lost.lparam);
  // The link was open: say what the cut-short transfer left behind, not that the link could not open.
  if (outcome.transfer.Stopped())
    return Fail(PartialTransferText(outcome.transfer, RetryHint::kCommand, UiLanguage::kEnglish));
  const std::string message = Text(outcome.message);
  if (message.empty()) return Fail("the link was lost");
  // The device-removed reason takes precedence over the open-failure wording below.
  if (lost.lparam == kLostDeviceRemoved) return Fail(message + ": the device was unplugged");
  // The port opened but the device never answered: say why the open failed.
  if (message == Text(OpenFailureMessage(static_cast<Transport>(lost.wparam))))
    return Fail(message + ": time-out, no answer from the device" +
                (opt_.link == Transport::kSerial ? " with ID " + std::to_string(opt_.id) : std::string()));
  return Fail(message);
}

// The order is: open the link, wait for the version and have it accepted, then wait for the
// current program to be read. Only then do state_.image, records and locks hold the device's
// contents that the commands read.
bool Tool::Connect() {
  if (!NeedLink()) return false;
  // Cleared so that a failure that sets no errno reports 0, which adds no reason, rather than a
  // leftover code.
  errno = 0;
  if (!ops_.Connect(opt_.link, opt_.port, static_cast<uint8_t>(opt_.id))) {
    // Captured before Fail or any other call can overwrite errno.
    const int err = errno;
    switch (opt_.link) {
      case Transport::kSerial: return Fail(Text(kMsgOpenComFailed) + OpenFailureReason(err, opt_.port));
      case Transport::kUsb: return Fail(Text(kMsgOpenUsbFailed) + OpenFailureReason(err, ""));
      default: return Fail(Text(kMsgOpenNetFailed) + OpenFailureReason(err, opt_.port));
    }
  }
  if (!Await(Note::kVersion)) return false;
  const VersionOutcome version = ops_.OnVersion();
  if (version.result != VersionOutcome::kAccepted) {
    const std::string message = Text(version.message);
    return Fail(message.empty() ? "the device did not tell its version" : message);
  }
  if (!Await(Note::kProgramRead)) return false;
  ops_.OnProgramRead();
  return true;
}

bool Tool::Settle() {
  // The time-out runs from the last answered request: a slow or lossy link may take as long as it keeps
  // making progress.
  auto deadline = std::chrono::steady_clock::now() + opt_.timeout;
  uint64_t acknowledged = command_.queue_acknowledged();
  // Starting at SIZE_MAX makes the first pass always count as progress, so the first deadline is
  // reset from a known queue size.
  size_t queued = SIZE_MAX;
  for (;;) {
    // Read before looking, so that an exchange ending in between still wakes the wait below.
    const uint64_t seen = command_.exchange_ends();
    // A zero wait: the loop only polls for a lost link, and the blocking wait happens on exchange
    // ends below.
    if (auto lost = notes_.WaitFor(Note::kLinkLost, 0ms)) return LinkLost(*lost);
    if (command_.Settled()) return true;
    const size_t now_queued = command_.QueueSize();
    // Progress means more acknowledgements or a shorter queue. A queue that grows or stays put
    // leaves the deadline alone.
    if (command_.queue_acknowledged() != acknowledged || now_queued < queued) {
      acknowledged = command_.queue_acknowledged();
      queued = now_queued;
      deadline = std::chrono::steady_clock::now() + opt_.timeout;
    }
    // Meter polls end exchanges too: the deadline holds however often they wake this.
    if (!command_.WaitExchangeEnd(seen, deadline) || std::chrono::steady_clock::now() > deadline) {
      // If a transfer was cut short, the user is told what it left behind rather than getting a
      // bare time-out.
      const TransferTally t = ops_.Transfer();
      if (t.Stopped())
        return Fail("No progress for " + std::to_string(opt_.timeout.count()) + " s. " +
                    PartialTransferText(t, RetryHint::kCommand, UiLanguage::kEnglish));
      return Fail("the device did not acknowledge in time");
    }
  }
}

// The whole listing is printed under image_lock, so the names and numbers come from one consistent
// image.
int Tool::Info() {
  if (!Connect()) return kFailed;
  std::scoped_lock lock(state_.image_lock);
  const auto& r = state_.records;
  // Device texts go to a terminal: decoded from the device's code page, control characters escaped.
  const auto name = [&](const uint8_t* field, size_t width) {
    return TerminalSafe(DecodeName(field, width, state_.name_encoding));
  };
  out_ << "version " << TerminalSafe(FieldToText(r.version.data(), kVersionSize)) << "\n";
  out_ << "current " << name(r.program_name.data(), kNameSize) << "\n";
  for (int p = 1; p <= kProgramCount; ++p) out_ << p << " " << name(state_.programs.Program(p).name.data(), kNameSize) << "\n";
  out_ << "startup " << int(r.startup_program) << "\n";
  // The network name is taken as raw bytes up to network_name_length, without decoding it through
  // name_encoding.
  out_ << "network "
       << TerminalSafe(std::string(reinterpret_cast<const char*>(r.network_name.data()), r.network_name_length))
       << "\n";
  return 0;
}

// Does not connect. The search is reported finished through a link-lost note, which is then handed
// to OnLinkLost before the found IDs are read.
int Tool::Ids() {
  if (opt_.link != Transport::kSerial) {
    Fail("ids needs --serial PORT");
    return kUsage;
  }
  if (!ops_.SearchDeviceIds(opt_.port)) {
    Fail(Text(kMsgOpenComFailed));
    return kFailed;
  }
  // The search gets 30 s beyond the time-out. For example, the default 30 s allows 60 s.
  auto end = notes_.WaitFor(Note::kLinkLost, opt_.timeout + 30s);
  if (!end) {
    Fail("the search did not end in time");
    return kFailed;
  }
  ops_.OnLinkLost(static_cast<Transport>(end->wparam), end->lparam);
  for (int id : ops_.FoundDeviceIds()) out_ << id << "\n";
  return 0;
}

// The path actually written is reported back in f.path and printed to the err stream, which keeps
// the out stream empty.
int Tool::ReadScene(const std::string& path) {
  if (!Connect() || !Allowed({lock::kSaveData})) return kFailed;
  const FileOutcome f = ops_.SaveScene(path);
  if (!f.done) return Fail(FileFailure(f)), kFailed;
  err_ << "saved " << f.path << "\n";
  return 0;
}

// LoadScene only queues the writes; the command succeeds once Settle has seen them all
// acknowledged.
int Tool::WriteScene(const std::string& path) {
  if (!Connect() || !Allowed({lock::kLoadData})) return kFailed;
  const FileOutcome f = ops_.LoadScene(path);
  if (!f.done) return Fail(FileFailure(f)), kFailed;
  return Settle() ? 0 : kFailed;
}

// The program number is checked before connecting, so a bad number is a usage error without
// touching the device. Success waits for the device to send back the recalled program.
int Tool::Recall(const std::string& n) {
  int p = 0;
  if (!ParseInt(n, 1, kProgramCount, p)) return Fail("program number 1-30 expected"), kUsage;
  if (!Connect() || !Allowed({lock::kLoadData})) return kFailed;
  if (!ops_.RecallProgram(p)) return Fail("the program could not be recalled"), kFailed;
  return Await(Note::kProgramRead) ? 0 : kFailed;
}

// A missing name and a name the device's code page cannot hold are usage errors. Any other outcome
// that is not kDone is a device failure.
int Tool::Store(const std::string& n, const std::string& name) {
  int p = 0;
  if (!ParseInt(n, 1, kProgramCount, p)) return Fail("program number 1-30 expected"), kUsage;
  if (!Connect() || !Allowed({lock::kSaveData})) return kFailed;
  switch (ops_.PerformProgramAction(true, p, name)) {
    case ProgramActionResult::kDone: break;
    case ProgramActionResult::kNeedName: return Fail(Text(kMsgEnterName)), kUsage;
    case ProgramActionResult::kNameNotInCodePage: return Fail(Text(kMsgNameNotInCodePage)), kUsage;
    default: return Fail("the program could not be stored"), kFailed;
  }
  return Settle() ? 0 : kFailed;
}

// Needs only the Delete data lock, and succeeds once Settle sees the deletion acknowledged.
int Tool::Delete(const std::string& n) {
  int p = 0;
  if (!ParseInt(n, 1, kProgramCount, p)) return Fail("program number 1-30 expected"), kUsage;
  if (!Connect() || !Allowed({lock::kDeleteData})) return kFailed;
  if (ops_.DeleteProgram(p) != ProgramActionResult::kDone) return Fail("the program could not be deleted"), kFailed;
  return Settle() ? 0 : kFailed;
}

// Backup needs both the Load data and Save data locks. The time-out is raised after the read is
// requested and before the wait. For example, --timeout 30 becomes 120 s, while --timeout 300
// stays 300 s.
int Tool::Backup(const std::string& path) {
  if (!Connect() || !Allowed({lock::kLoadData, lock::kSaveData})) return kFailed;
  if (!ops_.ReadAllPrograms()) return Fail("the programs could not be read"), kFailed;
  opt_.timeout = std::max<std::chrono::seconds>(opt_.timeout, 120s);
  if (!Await(Note::kAllProgramsRead)) return kFailed;
  const FileOutcome f = ops_.SaveBank(path);
  if (!f.done) return Fail(FileFailure(f)), kFailed;
  err_ << "saved " << f.path << "\n";
  return 0;
}

int Tool::Restore(const std::string& path) {
  if (!Connect() || !Allowed({lock::kLoadData, lock::kSaveData})) return kFailed;
  const FileOutcome f = ops_.LoadBankAndWriteAll(path);
  // A failure that carries no FileError is reported as the bank file name containing the edition's
  // bank extension.
  if (!f.done && f.error == FileError::kNone)
    return Fail(std::string("a bank file name contains ") + InfoFor(opt_.edition).bank_extension), kFailed;
  if (!f.done) return Fail(FileFailure(f)), kFailed;
  opt_.timeout = std::max<std::chrono::seconds>(opt_.timeout, 120s);
  return Settle() ? 0 : kFailed;
}

// The channel is checked before connecting. An unknown parameter only shows up after connecting,
// through GetParam's error, and still exits with kUsage.
int Tool::Get(const std::string& ch_text, const std::string& param) {
  ChannelRef ch;
  if (!ParseChannel(ch_text, ch)) return Fail("channel in1..in8 or out1..out8 expected"), kUsage;
  if (!Connect()) return kFailed;
  std::string value, error;
  std::scoped_lock lock(state_.image_lock);
  if (!GetParam(state_.image, ch, param, value, error, state_.name_encoding)) return Fail(error), kUsage;
  // A locked function prints the console's locked caption instead of its value, as the console's
  // panels do.
  out_ << (FunctionLocked(ch, param) ? std::string(Text(kLockedFieldCaption)) : TerminalSafe(value)) << "\n";
  return 0;
}

// The value is checked twice: once against a factory-default image before connecting, and once
// against the device's image under image_lock. Only after that does Settle wait for the
// acknowledgement, and the value is then read back.
int Tool::Set(const std::string& ch_text, const std::string& param, const std::string& value) {
  ChannelRef ch;
  if (!ParseChannel(ch_text, ch)) return Fail("channel in1..in8 or out1..out8 expected"), kUsage;
  {
    // Refuse a bad parameter or value before touching the device; a name is checked against the one the
    // device holds (the double-byte characters it may keep).
    ParameterImage probe;
    // A throwaway image, so that rejecting a value never alters state_.
    SetFactoryDefaults(probe);
    std::string error;
    // Names are left out of the probe because they are checked against the name the device holds.
    if (param != "name" && !SetParam(probe, ch, param, value, error, state_.name_encoding))
      return Fail(ch_text + " " + error), kUsage;
  }
  if (!Connect()) return kFailed;
  // The lock flags are only known once connected, so this check has to follow Connect.
  if (FunctionLocked(ch, param))
    return Fail(ch_text + " " + param + " is locked on the device: \"" +
                Text(LockItemText(ParamLockFlag(ch.region, param))) + "\""),
           kFailed;
  std::string error;
  {
    // The range may depend on what the device holds (the low-pass bounds the high-pass): checked again.
    std::scoped_lock lock(state_.image_lock);
    if (!SetParam(state_.image, ch, param, value, error, state_.name_encoding)) return Fail(ch_text + " " + error), kUsage;
    // Runs under the same lock as SetParam, so Settle waits for the change and for whatever
    // FollowLinkGroup derives from it together.
    FollowLinkGroup(state_.image, ch, param);
  }
  if (!Settle()) return kFailed;
  std::string shown;
  std::scoped_lock lock(state_.image_lock);
  // Printed as read back from the image. Because SetParam clamps, a value beyond the editor's
  // limit prints the limit, not the text typed.
  GetParam(state_.image, ch, param, shown, error, state_.name_encoding);
  out_ << TerminalSafe(shown) << "\n";
  return 0;
}

// Each round arms the meters under image_lock and waits for one kMeters note, then prints
// kMeterCount levels separated by spaces. Flushing each line lets a reader on a pipe see each
// reading as it comes.
int Tool::Meters() {
  int count = 10;
  for (size_t i = 0; i < opt_.args.size(); ++i) {
    // Only "--count K" with K from 1 to 1000000 is accepted, and it consumes two arguments. Any
    // other argument is a usage error.
    if (opt_.args[i] == "--count" && i + 1 < opt_.args.size() && ParseInt(opt_.args[i + 1], 1, 1000000, count)) {
      ++i;
      continue;
    }
    return Fail("usage: meters [--count K]"), kUsage;
  }
  if (!Connect()) return kFailed;
  for (int k = 0; k < count; ++k) {
    {
      std::scoped_lock lock(state_.image_lock);
      state_.meters.armed = true;
    }
    if (!Await(Note::kMeters)) return kFailed;
    std::scoped_lock lock(state_.image_lock);
    for (int i = 0; i < kMeterCount; ++i) out_ << (i ? " " : "") << int(state_.meters.levels[i]);
    out_ << "\n" << std::flush;
  }
  return 0;
}

// With --scene the curve is computed offline from the file, without a link. Otherwise the device's
// image is copied under image_lock and the response is computed from the copy after the lock is
// released. Output is kGridPoints lines, each a frequency and a level to two decimals.
int Tool::Curve() {
  if (opt_.args.empty()) return Fail("usage: curve CH [--scene FILE]"), kUsage;
  ChannelRef ch;
  if (!ParseChannel(opt_.args[0], ch)) return Fail("channel in1..in8 or out1..out8 expected"), kUsage;
  std::string scene_path;
  for (size_t i = 1; i < opt_.args.size(); ++i) {
    if (opt_.args[i] == "--scene" && i + 1 < opt_.args.size()) {
      // If --scene is given more than once, the last one wins.
      scene_path = opt_.args[++i];
      continue;
    }
    return Fail("usage: curve CH [--scene FILE]"), kUsage;
  }
  ParameterImage image;
  if (!scene_path.empty()) {
    SceneContent scene;
    const FileError e = ReadSceneFile(scene_path, opt_.edition, scene);
    if (e != FileError::kNone) return Fail(Text(MessageFor(e))), kFailed;
    image = scene.image;
  } else {
    if (!Connect()) return kFailed;
    std::scoped_lock lock(state_.image_lock);
    image = state_.image;
  }
  const auto curve = ChannelResponse(image, ch.region, ch.channel);
  out_ << std::fixed;
  for (int i = 0; i < kGridPoints; ++i)
    out_ << std::setprecision(2) << GridFrequency(i) << " " << std::setprecision(2) << curve[i] << "\n";
  return 0;
}

// Commands with fixed arguments check the exact count through need(). meters and curve parse their
// own options. report and diff receive a DeviceReader that connects only when it is called.
int Tool::Run() {
  const auto& a = opt_.args;
  auto need = [&](size_t n) {
    if (a.size() == n) return true;
    // Prints only the first line of the command's help as the usage line.
    err_ << "usage: " << kCommandHelp.at(opt_.command).substr(0, kCommandHelp.at(opt_.command).find('\n')) << "\n";
    return false;
  };
  const std::string& c = opt_.command;
  if (c == "info") return need(0) ? Info() : kUsage;
  if (c == "ids") return need(0) ? Ids() : kUsage;
  if (c == "read-scene") return need(1) ? ReadScene(a[0]) : kUsage;
  if (c == "write-scene") return need(1) ? WriteScene(a[0]) : kUsage;
  if (c == "recall") return need(1) ? Recall(a[0]) : kUsage;
  if (c == "store") return need(2) ? Store(a[0], a[1]) : kUsage;
  if (c == "delete") return need(1) ? Delete(a[0]) : kUsage;
  if (c == "backup") return need(1) ? Backup(a[0]) : kUsage;
  if (c == "restore") return need(1) ? Restore(a[0]) : kUsage;
  if (c == "get") return need(2) ? Get(a[0], a[1]) : kUsage;
  if (c == "set") return need(3) ? Set(a[0], a[1], a[2]) : kUsage;
  if (c == "meters") return Meters();
  if (c == "curve") return Curve();
  // Fills the report source from the device image, the locks and the decoded program name, all
  // read under one lock.
  const DeviceReader device = [this](ReportSource& s) {
    if (!Connect()) return false;
    std::scoped_lock lock(state_.image_lock);
    s = {state_.image, state_.locks, ProgramNameText(state_.records.program_name.data(), state_.name_encoding)};
    return true;
  };
  if (c == "report") return RunReportCommand(a, opt_.edition, device, out_, err_, opt_.name_encoding);
  if (c == "diff") return RunDiffCommand(a, opt_.edition, device, out_, err_, opt_.name_encoding);
  err_ << "unknown command: " << c << " (zorvanctl --help lists them)\n";
  return kUsage;
}

// Link and general options may stand before or after the command.
bool ParseOptions(const std::vector<std::string>& args, Options& o, std::ostream& err) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    // Takes the next word as the value whatever it looks like, so "--net --usb" makes "--usb" the
    // host.
    auto value = [&](std::string& out) {
      if (i + 1 >= args.size()) {
        err << s << " needs a value\n";
        return false;
      }
      out = args[++i];
      return true;
    };
    std::string v;
    if (s == "--help" || s == "-h") {
      o.help = true;
    } else if (s == "--version") {
      o.version = true;
    } else if (s == "--net") {
      if (!value(o.port)) return false;
      o.link = Transport::kNetwork;
    } else if (s == "--usb") {
      // Leaves port untouched; ParseTargets decides what a USB link does with it.
      o.link = Transport::kUsb;
    } else if (s == "--serial") {
      if (!value(o.port)) return false;
      o.link = Transport::kSerial;
    } else if (s == "--id") {
      if (!value(o.ids)) return false;
    } else if (s == "--edition") {
      if (!value(v)) return false;
      if (!ParseEdition(v, o.edition)) {
        err << "edition S or J expected\n";
        return false;
      }
    } else if (s == "--name-encoding") {
      if (!value(v)) return false;
      if (!NameEncodingKnown(v)) {
        err << "unknown character set: " << TerminalSafe(v) << " (an iconv name such as GBK, BIG5, CP1252)\n";
        return false;
      }
      o.name_encoding = v;
    } else if (s == "--timeout") {
      int t = 0;
      if (!value(v)) return false;
      if (!ParseInt(v, 1, 3600, t)) {
        err << "timeout in seconds expected\n";
        return false;
      }
      o.timeout = std::chrono::seconds(t);
    } else if (o.command.empty() && !s.empty() && s[0] != '-') {
      o.command = s;
    } else if (!o.command.empty()) {
      o.args.push_back(s);
    } else {
      err << "unknown option: " << s << "\n";
      return false;
    }
  }
  std::string error;
  // Combines the link, the comma-separated ports and the ids into the list of devices, or returns
  // the reason it could not.
  if (!ParseTargets(o.link, o.port, o.ids, o.targets, error)) {
    err << error << "\n";
    return false;
  }
  // Single-device commands read port and id from Options directly, so they follow the first
  // target.
  o.port = o.targets.front().port;
  o.id = o.targets.front().id;
  return true;
}

// Arguments are checked once, before any device is touched; then each device in turn.
int RunRollout(const Options& o, const CliEnvironment& env) {
  const auto& a = o.args;
  const std::string& help = kCommandHelp.at(o.command);
  if (a.size() != (o.command == "store" ? 2u : 1u)) {
    *env.err << "usage: " << help.substr(0, help.find('\n')) << "\n";
    return kUsage;
  }
  int program = 0;
  if ((o.command == "recall" || o.command == "store") && !ParseInt(a[0], 1, kProgramCount, program)) {
    *env.err << "program number 1-30 expected\n";
    return kUsage;
  }
  return RunOnTargets(o.targets, env, [&](const DeviceTarget& target, const CliEnvironment& one) {
    // A copy of the options, so each device has its own link, port and id, and Backup or Restore
    // raising the time-out stays with that device.
    Options single = o;
    single.link = target.link;
    single.port = target.port;
    single.id = target.id;
    Tool tool(single, one);
    return tool.Run();
  });
}

}  // namespace

// The order is: parse, --version, no command (general help), --help for a command, unknown
// command, several targets for a single-device command, settings, roll-out, and finally a single
// Tool.
int RunCli(const std::vector<std::string>& args, const CliEnvironment& env) {
  Options o;
  if (!ParseOptions(args, o, *env.err)) return kUsage;
  if (o.version) {
    *env.out << "zorvanctl " << ProgramVersion() << "\n";
    return 0;
  }
  if (o.command.empty()) {
    (o.help ? *env.out : *env.err) << kToolHelp;
    return o.help ? 0 : kUsage;
  }
  if (o.help) {
    const auto it = kCommandHelp.find(o.command);
    if (it == kCommandHelp.end()) {
      *env.err << "unknown command: " << o.command << "\n";
      return kUsage;
    }
    *env.out << it->second;
    return 0;
  }
  if (!kCommandHelp.count(o.command)) {
    *env.err << "unknown command: " << o.command << " (zorvanctl --help lists them)\n";
    return kUsage;
  }
  // Multiple targets are refused unless IsRolloutCommand accepts the command with these arguments.
  if (o.targets.size() > 1 && !IsRolloutCommand(o.command, o.args)) {
    *env.err << o.command << " works on one device; several are for " << kRolloutCommands << "\n";
    return kUsage;
  }
  // settings is handled before the roll-out check, so it covers one or several targets itself.
  if (o.command == "settings") return RunSettingsCommand({o.targets, o.edition, o.timeout, o.args}, env);
  if (o.targets.size() > 1) return RunRollout(o, env);
  Tool tool(o, env);
  return tool.Run();
}

}  // namespace zorvan
