// The command catalogue and the send engine: request builders, composite actions, reply dispatch, and the
// one thread that sends every frame, one outstanding request at a time.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/links/link.h"
#include "core/protocol/console_state.h"
#include "core/protocol/diff_scan.h"
#include "core/protocol/events.h"
#include "core/protocol/notifier.h"
#include "core/protocol/packet.h"

namespace zorvan {

// One queued request with its own buffer.
struct SendData {
  Packet packet = Packet::Request();
};
// The queue of requests: read from a moving front, so that its storage outlives a transfer and the next one
// (a bank is some 500 frames) fills it again without allocating a frame at a time.
class SendDataQueue {
 public:
  bool empty() const { return head_ == items_.size(); }
  size_t size() const { return items_.size() - head_; }
  SendData& front() { return items_[head_]; }
  void pop_front() {
    if (++head_ == items_.size()) clear();
  }
  void push_back(SendData&& d) {
    // Edits that keep arriving while a transfer drains must not grow the storage without end.
    if (head_ >= kCompactAfter && head_ * 2 >= items_.size()) {
      items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(head_));
      head_ = 0;
    }
    items_.push_back(std::move(d));
  }
  void clear() {
    items_.clear();
    head_ = 0;
  }
  std::vector<SendData>::const_iterator begin() const { return items_.begin() + static_cast<std::ptrdiff_t>(head_); }
  std::vector<SendData>::const_iterator end() const { return items_.end(); }

 private:
  static constexpr size_t kCompactAfter = 64;
  std::vector<SendData> items_;
  size_t head_ = 0;
};

struct SendEngineTimings {
  std::chrono::milliseconds idle_wait{3000};    // turn wait when no event is set
  std::chrono::milliseconds reply_wait{50000};  // longest wait for a link to finish an exchange
  // Shortest time from one meter poll to the next: meters are shown at display rate, not link rate.
  std::chrono::milliseconds meter_interval{20};
  // Poll meters only while a reading is asked for (the meters armed), as a service without listeners does;
  // the console polls them always. Arming then takes a Wake().
  bool meters_on_demand = false;
  // How long the thread looks for a reply before it sleeps: a reply on a fast link is usually there within
  // it. Many idle links on a small PC do better without.
  std::chrono::microseconds reply_spin{kEventSpin};
};

class Command : public LinkHost {
 public:
  // The wake-up events, lowest index first. The wake event only cuts short the wait for the next meter
  // poll; it has the lowest priority.
  enum EventIndex { kEndEvent = 0, kPauseEvent, kSendNowEvent, kQueueEvent, kScanEvent, kWakeEvent, kEventCount };

  Command(ConsoleState& state, Notifier& notifier, SendEngineTimings timings = {});
  ~Command() override;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Links are made by the owner (real ports, or test counterparts).
  void SetLink(Transport t, std::unique_ptr<Link> link);
  Link* GetLink(Transport t);

  // Opens a link and starts sending: the device is taken to hold what the console shows until it is read back.
  bool OpenLink(Transport t, const std::string& port);
  // Pauses the thread, empties the queue and closes the link; never hangs. Must not be called holding the
  // image lock.
  void CloseLink(Transport t);
  void Shutdown();

  // An edit of the image is waiting: scan at once instead of waiting for the next meter poll.
  void Wake() { events_.Set(kWakeEvent); }

  // --- Queue ----------------------------------------------------------------------------------
  void SetQueueEvent() { events_.Set(kQueueEvent); }
  size_t QueueSize();
  std::vector<Packet> QueuedPackets();  // a copy, front first
  // Progress-flagged packets of a bulk transfer: counts from `first`, last-of-bulk as given.
  struct Progress {
    int value = -1;  // -1: not progress-counted
    bool last = false;
  };
  void QueueSingleBlockWrite(Region r, int ch, int block);
  void QueueChannelWrite(Region r, int ch);
  // 16 packets, inputs then outputs; returns the next progress value.
  int QueueBulkChannelWrite(int program, int block, int first_progress);
  int QueueBulkChannelRead(int program, int block, int first_progress);
  void QueueSystemRead(int program, uint8_t item);
  void QueueSystemWrite(int program, uint8_t item);
  void QueueCameraFrame(const uint8_t* frame, int length);
  void QueueLockRecord(int program, uint8_t sub, bool fill);
  void QueueSetDeviceId(uint8_t new_id);
  void QueueIdProbe(uint8_t id);
  // A request whose reply goes to reply_tap, carrying `length` bytes of `data` (null: zeros; length 0: 8).
  // The caller sets the queue event.
  void QueueTagged(uint8_t command, int program, uint8_t group, uint8_t channel, uint8_t block,
                   const uint8_t* data, int length, uint32_t tag);
  // Takes the tagged requests that `drop` picks out of the queue before they are sent; returns their tags.
  std::vector<uint32_t> DropTagged(const std::function<bool(uint32_t)>& drop);
  // Called on the link's thread under the image lock with each accepted reply to a tagged request.
  std::function<void(const Packet& request, const Packet& reply)> reply_tap;

  // --- Composite actions; false (nothing queued) when no link is open ---------------------------
  bool ConnectionQueries();
  bool ReadCurrentProgram();
  bool ReadProgram(int p);
  bool ReadAllPrograms();
  bool WriteCurrentProgram();
  bool StoreProgram(int p);
  bool WriteAllPrograms();
  bool SetProgramName(int p);

  // Packs the settings record just before an item-52 write; unpacks after a read; set by the settings owner.
  std::function<void(ConsoleState&)> pack_settings;
  std::function<void(ConsoleState&)> settings_read;
  std::function<void(ConsoleState&)> conference_read;

  // --- LinkHost --------------------------------------------------------------------------------
  Packet& SendBuffer(Transport t) override { return send_[Index(t)]; }
  Packet& ReceiveBuffer(Transport t) override { return receive_[Index(t)]; }
  RxResult Receive(Transport t, const uint8_t* bytes, size_t count) override;
  void ClearBuffers(Transport t, bool include_send) override;
  void ExchangeDone() override;
  void LinkLost(Transport t, int lparam) override;
  void Post(Note note, int wparam, int lparam) override { notifier_.Post(note, wparam, lparam); }
  bool HandshakePending() override {
    std::scoped_lock<std::recursive_mutex> lock(state_.image_lock);
    return state_.handshake_pending;
  }

  // Checks and dispatches a complete reply; false if it was rejected. Exposed for the links and tests.
  bool Dispatch(Transport t, const Packet& rx);

  uint8_t NextNoise();
  bool thread_running() const { return running_.load(); }
  uint64_t frames_sent() const { return frames_sent_.load(); }
  uint64_t meter_polls() const { return meter_polls_.load(); }
  // Queued requests that the device has answered, since the engine started; a transfer's progress.
  uint64_t queue_acknowledged() const { return queue_acknowledged_.load(); }
  // Queued requests taken for sending, since the engine started.
  uint64_t queue_taken() const { return queue_taken_.load(); }

  // --- Exchange tickets -------------------------------------------------------------------------
  // Every frame out takes the next ticket. A caller that changed the image or queued requests learns that
  // the device has answered all of it from Settled(), and sleeps on WaitExchangeEnd in between: no polling.
  //
  // Everything queued and every image change has gone out and been answered (meter polls aside).
  bool Settled();
  // How many exchanges have ended (answered, or cut short by a lost or closed link).
  uint64_t exchange_ends();
  // Sleeps until exchange_ends() differs from `seen` or the deadline passes; false on the deadline.
  bool WaitExchangeEnd(uint64_t seen, std::chrono::steady_clock::time_point deadline);

 private:
  static size_t Index(Transport t) { return static_cast<size_t>(t) & 3u; }
  bool LinkOpen() const { return state_.transport != Transport::kNone; }
  uint8_t WireDeviceId() const;
  SendData NewRequest(uint8_t command, uint8_t program, uint8_t group, uint8_t channel, uint8_t block,
                      uint8_t length);
  void Append(SendData&& d);
  void BeginBulk(int packets);

  void ThreadMain();
  void Park();
  void Resume();
  void CloseLinkFor(Transport t, bool at_exit);
  bool ScanImage(Packet& out);
  void BuildBlockWrite(Packet& out, Region r, int ch, int block, const uint8_t* data);
  void BuildMeterPoll(Packet& out);
  void TakeFront(Packet& out, bool report_progress);
  void OfferChangedId(const Packet& set_id_request);

  ConsoleState& state_;
  Notifier& notifier_;
  SendEngineTimings timings_;
  std::array<std::unique_ptr<Link>, 4> links_;
  std::array<Packet, 4> send_;
  std::array<Packet, 4> receive_;
  SendDataQueue queue_;  // guarded by the image lock

  EventSet events_{kEventCount};
  Event completion_;
  std::atomic<bool> alive_{false};
  std::atomic<bool> running_{false};
  std::atomic<uint64_t> frames_sent_{0};
  std::atomic<uint64_t> meter_polls_{0};
  // When the last meter poll went out (send thread only); none yet means the first one is due at once,
  // however long the machine has been up.
  std::optional<std::chrono::steady_clock::time_point> last_poll_;
  std::atomic<uint64_t> queue_acknowledged_{0};
  std::atomic<uint64_t> queue_taken_{0};
  std::atomic<bool> tx_from_queue_{false};  // the frame out was taken from the queue
  std::atomic<bool> link_lost_{false};      // the open link reported itself lost

  // Tickets; the send ones under the image lock, the answered one and the end count under exchange_mu_.
  uint64_t ticket_in_flight_ = 0;     // the frame out now
  uint64_t last_request_ticket_ = 0;  // the newest frame out that was not a meter poll
  std::mutex exchange_mu_;
  std::condition_variable exchange_cv_;
  uint64_t answered_ticket_ = 0;
  uint64_t exchange_ends_ = 0;
  void EndExchange(bool answered);

  std::mutex park_mu_;
  std::condition_variable park_cv_;
  bool resume_ = false;
  bool shut_down_ = false;

  std::mutex noise_mu_;
  std::minstd_rand noise_rng_;
  std::thread thread_;
};

}  // namespace zorvan
