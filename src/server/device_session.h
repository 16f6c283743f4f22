// zorvand's hold on one device: the link, the parameter image kept as the console keeps it, the connect
// sequence, automatic reconnection with back-off, and one thread that runs the clients' requests to the
// device one after another. HTTP threads never wait on the device: they hand in a job and get its reply
// through a callback.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/filters/ktveq.h"
#include "core/links/serial_bus.h"
#include "core/operations/console_ops.h"
#include "core/protocol/command.h"
#include "core/protocol/note_queue.h"
#include "server/device_truth.h"

namespace zorvan {

class HidBackend;

enum class LinkState { kConnecting, kConnected, kLost };
const char* LinkStateName(LinkState s);

struct SessionOptions {
  Transport link = Transport::kNone;
  std::string port;  // serial port, or the network address
  int id = 1;        // RS-485 device ID
  Edition edition = Edition::kS;
  std::chrono::milliseconds reply_timeout{30000};
  std::chrono::milliseconds first_backoff{500};
  std::chrono::milliseconds max_backoff{10000};
  std::chrono::milliseconds meter_period{50};  // at most 20 meter updates a second
  std::chrono::milliseconds activity_period{2000};  // a room's loudest levels, for those who want only them
  size_t max_jobs = 64;                        // waiting requests beyond this are turned away
  HidBackend* usb_backend = nullptr;           // null: the system's HID devices
  SweepOptions sweep;                          // the background re-read of the current program
  // The longest an idle session sleeps: a request, a re-read's answer, a lost link and the next re-read's time
  // wake it, so this only bounds a wait for something that never came.
  std::chrono::milliseconds idle_tick{250};
  // Ask the device for meters only while someone listens to them, as a venue's many idle rooms do; a single
  // device keeps polling them, which keeps a change's acknowledgement under a millisecond.
  bool meters_on_demand = false;
  // How long the link and the engine look for the next frame or reply before they sleep: quicker answers for a
  // single device; a venue's many idle rooms do better without.
  std::chrono::microseconds spin{kEventSpin};
  // Set for a serial link whose port other sessions use too (one RS-485 line, a device ID each): the
  // sessions of one port share one bus, from the owner's SerialBusRegistry.
  std::shared_ptr<SerialBus> bus;
};

// What a request to the device came to; the HTTP layer turns it into a response.
struct Reply {
  unsigned status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::string filename;  // a download's suggested name
};

class DeviceSession;

// What a change of channel parameters came to. The image only ever takes what the device acknowledged.
struct ChangeOutcome {
  enum Kind {
    kDone,        // the device acknowledged every write (or, read back after a lost link, holds them all)
    kRefused,     // the edit refused it (a lock, a bad value): nothing was sent
    kNotApplied,  // the device does not hold the change: nothing went out, or reading back showed so
    kUnknown,     // a write went out and no answer came: the device may or may not hold it
  };
  Kind kind = kDone;
  std::optional<Reply> refusal;  // kRefused: the edit's own answer
  bool read_back = false;        // the outcome was learnt by reading the device after the link came back
};
// Applies a change to `next` (a copy of what the device holds) after checking it against `s`; a refusal
// stops it. Called more than once when the device's values change under it.
using ChannelEdit = std::function<std::optional<Reply>(ConsoleState& s, ParameterImage& next)>;

// What a job may use; valid only on the session thread during the job.
class JobContext {
 public:
  JobContext(DeviceSession& s) : s_(s) {}
  ConsoleState& state();
  ConsoleOperations& ops();
  Command& engine();
  // Waits for a note; false on a lost link (the session then reconnects) or the time-out.
  bool Await(Note note, std::chrono::milliseconds timeout);
  // Returns once everything queued and every image change has been acknowledged by the device.
  bool Settle(std::chrono::milliseconds timeout);
  // Asks the device for one meter reading and waits for it; false on a lost link or the time-out.
  bool ReadMeters(std::array<uint8_t, kMeterCount>& levels, std::chrono::milliseconds timeout);
  // Why the last Await or Settle failed, in English and Chinese.
  TwinText failure() const { return failure_; }
  bool link_lost() const { return link_lost_; }

  // Waits until the device has answered every tagged request; false on a lost link or the time-out, when
  // those that had not gone out yet are taken back (see never_sent()).
  bool AwaitTags(const std::vector<uint32_t>& tags, std::chrono::milliseconds timeout);
  const std::vector<uint32_t>& never_sent() const { return never_sent_; }
  // Reads the device's live lock record again, so that a check uses the device's locks of now.
  bool RefreshLocks();
  // Reads system items (of the current program) again, e.g. a record before it is changed and sent whole.
  bool RefreshItems(const std::vector<uint8_t>& items);
  // Reads the current program, the program names and the device-wide records again and publishes what
  // changed.
  bool RefreshAll();
  // Changes channel parameters read-modify-write: the blocks the edit touches and the locks are read from
  // the device first, the edit is checked against them and only the blocks it changes are written.
  ChangeOutcome ChangeChannels(const ChannelEdit& edit);
  // After a lost link: connects again at once and reads the device; false if that failed.
  bool Reconnect();
  // The master level a side's ON restores, as a number in dB ("-3.0").
  std::string MasterOnText(Region r);
  // The whole-program transfer the last lost link cut short (or the running one).
  TransferTally transfer() const;

 private:
  friend class DeviceSession;
  // True, with the failure set, once the link has been lost.
  bool LinkWentDown();
  DeviceSession& s_;
  std::vector<uint32_t> never_sent_;
  TwinText failure_{"", ""};
  bool link_lost_ = false;
};

class DeviceSession {
 public:
  using Job = std::function<Reply(JobContext&)>;
  using Done = std::function<void(Reply)>;
  // Called on the session thread with a JSON event text for every listener.
  using Publish = std::function<void(std::string)>;
  // The reply for a job that could not run (no link, too many waiting); given to Done.
  using Refusal = std::function<Reply(const TwinText& why, unsigned status)>;

  DeviceSession(SessionOptions options, Publish publish);
  ~DeviceSession();
  DeviceSession(const DeviceSession&) = delete;
  DeviceSession& operator=(const DeviceSession&) = delete;

  void Start();
  void Stop();

  // Queues a job for the device; `done` is called on the session thread. When the link is not up, too many
  // jobs wait or the link goes before the job's turn, `done` gets what `refuse` makes of the reason instead.
  void Submit(Job job, Done done, Refusal refuse);
  // Runs `read` on the caller's thread under the image lock: quick reads of what the service holds.
  template <class F>
  auto Read(F&& read) {
    std::scoped_lock lock(state_.image_lock);
    return read(state_);
  }

  LinkState link_state() const { return link_state_.load(); }
  std::string link_message() const;
  Edition edition() const { return options_.edition; }
  int current_program() const { return current_program_.load(); }
  void set_current_program(int p) { current_program_ = p; }
  // How many event listeners want meters; the session polls them only while this is above zero.
  void AddMeterListeners(int delta) {
    meter_listeners_ += delta;
    Wake();
  }
  int meter_listeners() const { return meter_listeners_.load(); }
  // How many listeners want the room's activity (its loudest levels every few seconds) without its meters.
  void AddActivityListeners(int delta) {
    activity_listeners_ += delta;
    Wake();
  }
  uint64_t connects() const { return connects_.load(); }
  // How channel events look; set once by the API before Start.
  void set_channel_event(DeviceTruth::ChannelEvent e) { truth_->set_channel_event(std::move(e)); }
  // Channels whose last change had an unknown outcome, until the device is read again.
  std::vector<std::string> unconfirmed() { return truth_->UnknownChannels(); }
  SweepStats sweep_stats() { return truth_->stats(); }
  // Publishes what changed on the device since listeners were last told; on the session thread (in a job).
  void PublishChanges() { truth_->PublishChanges(publish_); }
  // Sends an event text to every listener (any thread).
  void Emit(std::string event) { publish_(std::move(event)); }

 private:
  friend class JobContext;
  // Keeps meter replies out of the note queue: only the newest counts.
  class Notes : public NoteQueue {
   public:
    void Post(Note note, int wparam, int lparam) override {
      if (note == Note::kMeters) {
        meters.store(true);
        if (on_note) on_note();
        return;
      }
      NoteQueue::Post(note, wparam, lparam);
      if (on_note) on_note();
    }
    std::atomic<bool> meters{false};
    std::function<void()> on_note;  // set before the engine starts
  };
  struct Pending {
    Job job;
    Done done;
    Refusal refuse;
  };

  void ThreadMain();
  bool TryConnect(TwinText& why);
  void OnLost(const NoteRecord& lost);
  void SetLink(LinkState s, const TwinText& message);
  void FailWaiting(const TwinText& why);
  void RunJob(Pending& p);
  void ServeMeters();
  bool ActivityDue(std::chrono::steady_clock::time_point now) const {
    return !last_activity_ || now - *last_activity_ >= options_.activity_period;
  }
  bool Stopping() const { return stop_.load(); }
  void Wake();

  SessionOptions options_;
  Publish publish_;
  ConsoleState state_;
  Notes notes_;
  Command engine_;
  ConsoleOperations ops_;
  ChannelModels models_;
  std::unique_ptr<DeviceTruth> truth_;
  TransferTally lost_transfer_;  // session thread

  std::atomic<LinkState> link_state_{LinkState::kConnecting};
  std::atomic<int> current_program_{0};
  std::atomic<int> meter_listeners_{0};
  std::atomic<int> activity_listeners_{0};
  std::atomic<uint64_t> connects_{0};
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;  // guards jobs_, link_message_, wake_; taken last, under no other lock of the session
  bool wake_ = false;
  std::condition_variable cv_;
  std::deque<Pending> jobs_;
  TwinText link_message_{"", ""};
  // When meters last went out and when the pending poll was asked for; none yet for either at the start.
  std::optional<std::chrono::steady_clock::time_point> last_meters_;
  std::optional<std::chrono::steady_clock::time_point> meters_requested_;
  std::optional<std::chrono::steady_clock::time_point> last_activity_;
  std::thread thread_;
};

// The events the session publishes, as JSON texts.
std::string LinkEvent(LinkState s, const TwinText& message);

}  // namespace zorvan
