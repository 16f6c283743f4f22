/*
 * The send engine: one background thread sends a single frame per turn and waits for the link to
 * finish that exchange before the next. Each frame comes from one of three places: a queued
 * request, a block write found by comparing the image with the shadow, or a meter poll. Builders
 * make each request with NewRequest and Append, and the composite actions queue a sequence of them
 * and then set the queue event. Replies arrive on the link's thread through Receive and Dispatch,
 * which file data into ConsoleState. Exchange tickets let callers learn through Settled and
 * WaitExchangeEnd when the device has answered everything. OpenLink resumes the parked thread and
 * CloseLinkFor pauses it again.
 */
#include "core/protocol/command.h"

#include <algorithm>
#include <cstring>

namespace zorvan {

using Lock = std::scoped_lock<std::recursive_mutex>;

Command::Command(ConsoleState& state, Notifier& notifier, SendEngineTimings timings)
    : state_(state), notifier_(notifier), timings_(timings), noise_rng_(std::random_device{}()) {
  // Every transport slot starts with a fresh request buffer; the thread is started only after
  // this, so it never sees an uninitialised slot.
  for (auto& p : send_) p = Packet::Request();
  // Created parked: the first link open lets it run.
  thread_ = std::thread([this] { ThreadMain(); });
}

// Shutdown returns at once if it already ran, so calling it before destruction is harmless.
Command::~Command() { Shutdown(); }

// Index masks the transport with 3, so every transport value maps to one of the four slots; the
// old link in that slot is destroyed.
void Command::SetLink(Transport t, std::unique_ptr<Link> link) { links_[Index(t)] = std::move(link); }

Link* Command::GetLink(Transport t) { return links_[Index(t)].get(); }

// Yields 0 to 100 inclusive: a raw draw of 205 gives 205 % 101 = 3. The mutex is needed because
// builders on any thread and the send thread both draw.
uint8_t Command::NextNoise() {
  std::scoped_lock lock(noise_mu_);
  return static_cast<uint8_t>(noise_rng_() % 101);
}

// Only serial frames carry the device ID; USB and network frames carry 0, which OfferChangedId
// relies on.
uint8_t Command::WireDeviceId() const {
  return state_.transport == Transport::kSerial ? state_.device_id : 0;
}

// --- thread ------------------------------------------------------------------------------------

void Command::Park() {
  // resume_ is consumed, so each Resume releases one Park. A Resume that comes before Park is not
  // lost, because the predicate is already true.
  std::unique_lock lock(park_mu_);
  park_cv_.wait(lock, [this] { return resume_; });
  resume_ = false;
}

void Command::Resume() {
  std::scoped_lock lock(park_mu_);
  resume_ = true;
  park_cv_.notify_all();
}

// Each turn computes when the next meter poll is due, waits for an event, and then, under the
// image lock, picks at most one frame. It transmits that frame and waits for completion after
// releasing the lock.
void Command::ThreadMain() {
  using Clock = std::chrono::steady_clock;
  Park();
  for (;;) {
    alive_ = true;
    running_ = true;
    // Until the next meter poll is due the scan event (set while a link is open) does not wake the thread:
    // it sleeps until then unless an edit, a queued request, a pause or the end wakes it.
    Clock::time_point now = Clock::now();
    // With no poll sent yet, due equals now, so the first turn may poll at once. Example: last
    // poll at t with a 20 ms interval gives due = t + 20 ms.
    Clock::time_point due = last_poll_ ? *last_poll_ + timings_.meter_interval : now;
    if (timings_.meters_on_demand) {
      std::scoped_lock lock(state_.image_lock);
      // Nobody wants a reading: no poll is ever due, and the thread sleeps until something wakes it.
      if (!state_.meters.armed) due = Clock::time_point::max();
    }
    std::chrono::milliseconds wait = timings_.idle_wait;
    uint32_t ignore = 0;
    if (now < due) {
      // The wait is cut to the time left, rounded up: 7.3 ms left gives 8 ms, capped by idle_wait.
      if (due != Clock::time_point::max()) wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(due - now));
      // Until the poll is due, the scan event alone cannot end the wait.
      ignore = 1u << kScanEvent;
    }
    // Wait first, then lock: a caller that queues while the engine idles never waits on the engine.
    int ev = events_.WaitAny(wait, ignore);
    // A Wake is handled as a scan, so an edit is sent without waiting for the poll.
    if (ev == kWakeEvent) ev = kScanEvent;
    // Measured after the wait, so a wait that timed out at the due time counts as due.
    const bool poll_due = Clock::now() >= due;
    std::unique_lock<std::recursive_mutex> lock(state_.image_lock);
    if (ev == kEndEvent) {
      alive_ = false;
      return;
    }
    // Clearing running_ is what CloseLinkFor spins on. The image lock is released before parking
    // so the closing thread can take it.
    if (ev == kPauseEvent) {
      running_ = false;
      lock.unlock();
      Park();
      continue;  // the send step finds the thread not running: nothing to do this turn
    }
    const Transport t = state_.transport;
    // Resetting these events keeps the thread from turning busily while the lost link stays open.
    if (link_lost_.load()) {
      // Nothing more is taken for a link reported lost: what is still queued has certainly not gone out,
      // and stays so until the link is closed.
      for (int e : {kQueueEvent, kScanEvent, kWakeEvent}) events_.Reset(e);
      continue;
    }
    // The link transmits from this same buffer through SendBuffer, and Receive checks replies
    // against it.
    Packet& tx = send_[Index(t)];
    bool meter_poll = false;
    bool woke_for_nothing = false;
    if (ev == kQueueEvent) {
      if (queue_.empty()) {
        // Resetting the event on an empty queue stops it from firing again on every turn.
        events_.Reset(kQueueEvent);
      } else {
        TakeFront(tx, true);
        tx_from_queue_ = true;
      }
    } else if (ev == kScanEvent && t != Transport::kNone) {
      // Edits made before this point are found by this scan.
      events_.Reset(kWakeEvent);
      if (!queue_.empty()) {
        // Queued requests block image scans and meter polls. On the scan event they are taken only
        // while the settings dialog is open, and then without progress reports.
        if (state_.settings_dialog_open) {
          TakeFront(tx, false);
          tx_from_queue_ = true;
        }
      } else {
        // Scan writes and meter polls are not queue requests, so ExchangeDone must not count them
        // as acknowledged.
        tx_from_queue_ = false;
        if (!ScanImage(tx)) {
          if (poll_due) {
            // The receive buffer and the send data behind the header are cleared before the poll
            // is built.
            ClearBuffers(t, true);
            BuildMeterPoll(tx);
            meter_poll = true;
          } else {
            woke_for_nothing = true;  // the poll is not due and nothing changed: send nothing
          }
        }
      }
    }
    bool went_out = false;
    Link* link = links_[Index(t)].get();
    // Nothing goes out unless the thread is running, a transport and link exist, the buffer is
    // ready and the turn found something to send.
    if (running_ && t != Transport::kNone && link && tx.ready && !woke_for_nothing) {
      // Resetting completion before transmitting keeps a completion left from the previous
      // exchange from ending this wait at once.
      completion_.Reset();
      {
        std::scoped_lock tickets(exchange_mu_);
        // The ticket is the number this frame will have once counted: frames_sent 41 gives ticket
        // 42, and the increment after Transmit makes frames_sent 42.
        ticket_in_flight_ = frames_sent_.load() + 1;
      }
      // Meter polls never move last_request_ticket_, so Settled ignores them.
      if (!meter_poll) last_request_ticket_ = ticket_in_flight_;
      // Pending from the moment the handshake goes out, not from when it was queued: the reply to a request
      // already on the line (a meter poll to the device a reconnect leaves) is that request's, not a wrong
      // handshake.
      if (IsHandshakeRequest(tx)) state_.handshake_pending = true;
      // The USB chunking state restarts for every new frame.
      tx.usb_offset = 0;
      tx.usb_last_chunk = false;
      link->Transmit();
      went_out = true;
      ++frames_sent_;
      if (meter_poll) {
        last_poll_ = Clock::now();
        ++meter_polls_;
      }
    }
    lock.unlock();
    // Waiting without the image lock lets Receive on the link thread take it. The wait spins for
    // reply_spin, then sleeps for up to reply_wait.
    if (went_out) completion_.Wait(timings_.reply_wait, timings_.reply_spin);
  }
}

void Command::ExchangeDone() {
  // Only frames taken from the queue count toward a transfer's progress.
  if (tx_from_queue_) queue_acknowledged_.fetch_add(1);
  EndExchange(true);
  completion_.Set();
}

// An answered end records the ticket. An unanswered end (lost or closed link) only bumps the
// count, so waiters wake but Settled stays false.
void Command::EndExchange(bool answered) {
  {
    std::scoped_lock lock(exchange_mu_);
    if (answered) answered_ticket_ = ticket_in_flight_;
    ++exchange_ends_;
  }
  exchange_cv_.notify_all();
}

// Settled needs an empty queue, an image equal to the shadow, and an answer for the newest
// non-poll frame: last request ticket 42 with answered ticket 41 gives false. Locks are taken in
// the same order as in ThreadMain, image lock first.
bool Command::Settled() {
  Lock lock(state_.image_lock);
  if (!queue_.empty() || !(state_.image == state_.shadow)) return false;
  std::scoped_lock tickets(exchange_mu_);
  return answered_ticket_ >= last_request_ticket_;
}

uint64_t Command::exchange_ends() {
  std::scoped_lock lock(exchange_mu_);
  return exchange_ends_;
}

bool Command::WaitExchangeEnd(uint64_t seen, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(exchange_mu_);
  // Comparing against `seen` means an end that falls between reading exchange_ends() and this call
  // is not missed.
  return exchange_cv_.wait_until(lock, deadline, [&] { return exchange_ends_ != seen; });
}

// The front packet is copied into the send buffer before it is popped.
void Command::TakeFront(Packet& tx, bool report_progress) {
  tx = queue_.front().packet;
  queue_.pop_front();
  queue_taken_.fetch_add(1);
  if (!report_progress || !tx.progress_flag) return;
  // On serial, ID probes report to the ID-search progress; everything else reports to the transfer
  // progress.
  if (state_.transport == Transport::kSerial && tx.id_search) {
    notifier_.Progress(ProgressTarget::kIdSearch, tx.progress);
  } else {
    notifier_.Progress(ProgressTarget::kTransfer, tx.progress);
    // busy clears when the last bulk packet is taken for sending, not when it is answered.
    if (tx.last_of_bulk) state_.busy = false;
  }
}

void Command::BuildBlockWrite(Packet& out, Region r, int ch, int block, const uint8_t* data) {
  // Scan writes use program 0, the region as the group, and exactly kBlockSize data bytes.
  out.SetHead(cmd::kWrite, state_.transport, WireDeviceId(), 0, static_cast<uint8_t>(r), static_cast<uint8_t>(ch),
              static_cast<uint8_t>(block), kBlockSize);
  std::memcpy(out.data(), data, kBlockSize);
  out.Finalise(NextNoise());
}

bool Command::ScanImage(Packet& out) {
  const ScanResult found = ScanForChange(state_.image, state_.shadow);
  if (!found.found) return false;
  BuildBlockWrite(out, found.region, found.channel, found.block, found.data.data());
  return true;
}

void Command::BuildMeterPoll(Packet& out) {
  // A meter poll reads the meters item of the system group, with 8 zero data bytes.
  out.SetHead(cmd::kRead, state_.transport, WireDeviceId(), 0, kGroupSystem, item::kMeters, 0, 8);
  std::memset(out.data(), 0, 8);
  out.Finalise(NextNoise());
}

// --- open / close --------------------------------------------------------------------------------

bool Command::OpenLink(Transport t, const std::string& port) {
  Link* link = links_[Index(t)].get();
  // Fails, and changes nothing, if there is no link or the transport is kNone.
  if (!link || t == Transport::kNone) return false;
  Lock lock(state_.image_lock);
  completion_.Reset();
  // Emptied before opening, so requests from an earlier link are never sent; on a failed open the
  // queue stays emptied and the transport is unchanged.
  queue_.clear();
  if (!link->Open(port)) return false;
  // Equal image and shadow mean the first scan finds no change to send.
  state_.shadow = state_.image;
  state_.transport = t;
  link_lost_ = false;
  running_ = true;
  // Resume lets the parked thread run; the scan event then starts its first turn.
  Resume();
  events_.Set(kScanEvent);
  return true;
}

void Command::CloseLink(Transport t) { CloseLinkFor(t, false); }

void Command::CloseLinkFor(Transport t, bool at_exit) {
  // Setting completion cuts short any reply wait so the thread reaches the pause. If the thread is
  // already parked, running_ is false and this loop is skipped. The caller must not hold the image
  // lock, which the thread needs before it can pause.
  while (running_) {
    events_.Set(kPauseEvent);
    completion_.Set();
    std::this_thread::yield();
  }
  // The events are reset after the pause, so no stale event survives into the next link.
  for (int i = 0; i < kEventCount; ++i) events_.Reset(i);
  if (Link* link = links_[Index(t)].get()) at_exit ? link->CloseAtExit() : link->Close();
  // An unanswered end wakes WaitExchangeEnd callers, while Settled stays false.
  EndExchange(false);
  Lock lock(state_.image_lock);
  queue_.clear();
  ClearBuffers(t, true);
  state_.meters.armed = false;
  // Only the current transport is cleared, so closing another transport's link leaves the active
  // one as it is.
  if (state_.transport == t) {
    state_.transport = Transport::kNone;
    // A handshake never answered must not outlive its link: the next link's system replies (ID probes,
    // meters) would all be rejected as wrong handshakes.
    state_.handshake_pending = false;
  }
}

void Command::Shutdown() {
  {
    std::scoped_lock lock(park_mu_);
    // The flag under park_mu_ makes every later call return at once.
    if (shut_down_) return;
    shut_down_ = true;
  }
  for (Transport t : {Transport::kSerial, Transport::kUsb, Transport::kNetwork})
    if (Link* link = links_[Index(t)].get(); link && link->IsOpen()) CloseLinkFor(t, true);
  events_.Set(kEndEvent);
  completion_.Set();
  // Setting end, completion and resume together wakes the thread whether it is parked, waiting for
  // a reply or waiting for an event; it then sees the end event and returns.
  Resume();
  if (thread_.joinable()) thread_.join();
}

// --- receive path ----------------------------------------------------------------------------------

void Command::ClearBuffers(Transport t, bool include_send) {
  receive_[Index(t)].Clear();
  // Only the data behind the send header is cleared; the header itself stays.
  if (include_send) send_[Index(t)].ClearBehindHeader();
}

RxResult Command::Receive(Transport t, const uint8_t* bytes, size_t count) {
  Lock lock(state_.image_lock);
  // Bytes for a transport other than the current one are ignored and reported as incomplete.
  if (t != state_.transport || t == Transport::kNone) return RxResult::kIncomplete;
  Packet& rx = receive_[Index(t)];
  const Packet& tx = send_[Index(t)];
  // The receive buffer takes its expected reply type from the request it answers.
  rx.expected = tx.expected;
  // Bytes are fed into the frame until it is complete; until then the result is kIncomplete.
  if (!FeedBytes(rx, bytes, count)) return RxResult::kIncomplete;
  const FrameCheck check = CheckFrame(rx, tx, state_.handshake_pending);
  bool ok = check == FrameCheck::kOk || check == FrameCheck::kHandshakeOk;
  // A frame that passes only as a handshake is accepted without being dispatched.
  if (check == FrameCheck::kOk) ok = Dispatch(t, rx);
  if (!ok) {
    rx.error = true;
    return RxResult::kRejected;
  }
  // An ID search on a slow PC: the reply of an earlier probe, late. Its ID is marked; this probe's wait goes on.
  if (tx.id_search && rx.command() == cmd::kData && rx.group() == kGroupSystem && rx.channel() == item::kDeviceId &&
      rx.length() >= 1 && rx.data()[0] != tx.frame[off::kDeviceId]) {
    // The late reply's ID was already marked by Dispatch. Only the receive buffer is cleared, so
    // the send buffer still holds this probe for checking its own reply.
    ClearBuffers(t, false);
    return RxResult::kIncomplete;
  }
  // An accepted reply clears both buffers.
  ClearBuffers(t, true);
  return RxResult::kAccepted;
}

void Command::LinkLost(Transport t, int lparam) {
  {
    Lock lock(state_.image_lock);
    // The meters are disarmed so no reading is awaited from the lost link.
    state_.meters.armed = false;
  }
  // link_lost_ stops the thread from taking more requests, and completion ends its current reply
  // wait.
  link_lost_ = true;
  completion_.Set();
  notifier_.Post(Note::kLinkLost, static_cast<int>(t), lparam);
  EndExchange(false);
}

bool Command::Dispatch(Transport t, const Packet& rx) {
  Lock lock(state_.image_lock);
  const uint8_t link_byte = rx.frame[off::kLink];
  // A link byte of 1 to 3 names the transport whose request this reply answers; any other value
  // means the transport it arrived on.
  const Transport named = link_byte >= 1 && link_byte <= 3 ? static_cast<Transport>(link_byte) : t;
  const Packet& request = send_[Index(named)];
  const int n = rx.length();
  const uint8_t* d = rx.data();
  const int p = rx.program();
  const int wparam = static_cast<int>(t);

  switch (rx.command()) {
    case cmd::kAck:
      // An ack to a tagged request goes to the tap; rename and factory-reset acks are also posted
      // as network acks.
      if (request.tag != 0 && reply_tap) reply_tap(request, rx);
      if (rx.expected == ExpectedReply::kRenameAck || rx.expected == ExpectedReply::kFactoryResetAck)
        notifier_.Post(Note::kNetworkAck, wparam, static_cast<int>(rx.expected));
      if (request.command() == cmd::kWrite && request.group() == kGroupSystem && request.channel() == item::kDeviceId)
        OfferChangedId(request);
      return true;
    case cmd::kEmpty:
      // An empty reply is accepted only where an empty name was allowed, and it clears the stored
      // network name.
      if (rx.expected != ExpectedReply::kNameMayBeEmpty) return false;
      state_.records.network_name.fill(0);
      state_.records.network_name_length = 0;
      return true;
    case cmd::kData:
      break;
    default:
      // Replies with any other command are accepted with no effect.
      return true;
  }

  const uint8_t group = rx.group();
  if (request.tag != 0) {
    // The owner files what it asked for; a lock or system read still updates the records as usual.
    if (reply_tap) reply_tap(request, rx);
    // For a tagged request the tap owns channel-record data; system and lock replies fall through
    // and are still filed.
    if (group == 1 || group == 2) return true;
  }
  if (group == 1 || group == 2) {
    const Region r = static_cast<Region>(group);
    const int ch = rx.channel();
    if (ch >= kChannels) return true;
    // If the length byte exceeds RecordSize(r), only RecordSize(r) bytes are copied.
    const int size = std::min(n, RecordSize(r));  // never past the record, whatever the length byte says
    if (rx.block() == kWholeChannelBlock) {
      // Whole-channel replies go into the program bank; a program number outside 1 to
      // kProgramCount stores nothing.
      if (p >= 1 && p <= kProgramCount) std::memcpy(state_.programs.Program(p).image.Record(r, ch), d, size);
      if (request.last_of_bulk) notifier_.Post(Note::kAllProgramsRead, wparam, 0);
    } else {
      // Other replies fill the shadow, which AdoptShadow takes once the last bulk packet arrives.
      std::memcpy(state_.shadow.Record(r, ch), d, size);
      if (request.last_of_bulk) {
        AdoptShadow(state_);
        notifier_.Post(Note::kProgramRead, wparam, 0);
        // Requests queued behind the read would otherwise wait, with the engine spinning on its scan
        // event, until someone queues again.
        if (queue_.empty()) events_.Reset(kQueueEvent);
      }
    }
    return true;
  }

  if (group == kGroupSystem) {
    // Copies min(n, width) bytes and zero-fills the rest: n 3 with width 8 gives 3 bytes and 5
    // zeros.
    auto copy_padded = [&](uint8_t* dst, int width) {
      const int k = std::min(n, width);
      std::memcpy(dst, d, k);
      std::memset(dst + k, 0, width - k);
    };
    switch (rx.channel()) {
      case item::kProgramName:
        // Program 0 is the current program's name and 1 to kProgramCount are the bank names; other
        // numbers are dropped.
        if (p == 0)
          copy_padded(state_.records.program_name.data(), kNameSize);
        else if (p <= kProgramCount)
          copy_padded(state_.programs.Program(p).name.data(), kNameSize);
        break;
      case item::kMeters:
        // A reading is kept only while armed, and each reading disarms, so every arming yields one
        // reading.
        if (state_.meters.armed) {
          copy_padded(state_.meters.levels.data(), kMeterCount);
          state_.meters.armed = false;
          notifier_.Post(Note::kMeters, wparam, 0);
        }
        break;
      case item::kVersion:
        copy_padded(state_.records.version.data(), kVersionSize);
        state_.records.version_received = true;
        notifier_.Post(Note::kVersion, 0, 0);
        break;
      case item::kDeviceId:
        if (n >= 1) {
          const int id = d[0];
          // Only IDs from 1 to kMaxDeviceId are marked as found.
          if (id >= 1 && id <= kMaxDeviceId) state_.ids.found[id] = true;
          if (id == kMaxDeviceId) notifier_.Post(Note::kLinkLost, wparam, 0);
        }
        break;
      case item::kStartup:
        // A startup program above kProgramCount is clamped to kProgramCount.
        if (n >= 1) state_.records.startup_program = std::min<uint8_t>(d[0], kProgramCount);
        break;
      case item::kNetworkName:
        copy_padded(state_.records.network_name.data(), kNetworkNameMax);
        // The stored length is clamped to the field width, matching what copy_padded kept.
        state_.records.network_name_length = std::min(n, kNetworkNameMax);
        break;
      case item::kSettings:
        copy_padded(state_.records.settings.data(), kSystemSettingsSize);
        if (settings_read) settings_read(state_);
        break;
      case item::kConference:
        copy_padded(state_.records.conference.data(), kConferenceRecordSize);
        if (conference_read) conference_read(state_);
        break;
      default:
        break;
    }
    return true;
  }

  if (group == lock_sub::kRead) {
    // A lock reply shorter than a full record is accepted but ignored.
    if (n < kLockRecordSize) return true;
    LockRecord rec{};
    std::memcpy(rec.data(), d, kLockRecordSize);
    // Program 0 fills the locks from the record, kFixedLockProgram unpacks only the fixed locks,
    // and any other program unpacks into both flag sets.
    if (p == 0) {
      state_.locks.FromRecord(rec);
    } else if (p == kFixedLockProgram) {
      UnpackLockBits(d, 32, state_.fixed_locks.flags.data());
    } else {
      UnpackLockBits(d, 32, state_.locks.flags.data());
      UnpackLockBits(d, 32, state_.fixed_locks.flags.data());
    }
    return true;
  }
  if (group == lock_sub::kBankRead) {
    // Bank lock records are stored raw, only for programs 1 to kProgramCount.
    if (n >= kLockRecordSize && p >= 1 && p <= kProgramCount)
      std::memcpy(state_.programs.Program(p).lock.data(), d, kLockRecordSize);
    return true;
  }
  return true;
}

void Command::OfferChangedId(const Packet& request) {
  // The device now answers to the new ID only: offer that one in place of the old. Over USB or the network
  // the request names no old ID (byte 7 is 0).
  const int old_id = request.frame[off::kDeviceId];
  const int new_id = request.data()[0];
  if (old_id >= 1 && old_id <= kMaxDeviceId) state_.ids.found[old_id] = false;
  if (new_id >= 1 && new_id <= kMaxDeviceId) state_.ids.found[new_id] = true;
}

// --- builders --------------------------------------------------------------------------------------

size_t Command::QueueSize() {
  Lock lock(state_.image_lock);
  return queue_.size();
}

std::vector<Packet> Command::QueuedPackets() {
  Lock lock(state_.image_lock);
  std::vector<Packet> out;
  out.reserve(queue_.size());
  // The copy is made under the lock, so it is one consistent snapshot.
  for (const auto& d : queue_) out.push_back(d.packet);
  return out;
}

SendData Command::NewRequest(uint8_t command, uint8_t program, uint8_t group, uint8_t channel, uint8_t block,
                             uint8_t length) {
  SendData d;
  // The transport and wire ID are fixed when the request is built, not when it is sent.
  d.packet.SetHead(command, state_.transport, WireDeviceId(), program, group, channel, block, length);
  return d;
}

void Command::Append(SendData&& d) {
  // Finalising needs no image lock; only the push is guarded. No event is set here, so callers set
  // the queue event themselves.
  d.packet.Finalise(NextNoise());
  Lock lock(state_.image_lock);
  queue_.push_back(std::move(d));
}

void Command::QueueSingleBlockWrite(Region r, int ch, int block) {
  SendData d = NewRequest(cmd::kWrite, 0, static_cast<uint8_t>(r), static_cast<uint8_t>(ch),
                          static_cast<uint8_t>(block), kBlockSize);
  Lock lock(state_.image_lock);
  // The data is the image block as it stands when queued, not when sent.
  std::memcpy(d.packet.data(), state_.image.Block(r, ch, block), kBlockSize);
  Append(std::move(d));
}

void Command::QueueChannelWrite(Region r, int ch) {
  const int size = RecordSize(r);
  SendData d = NewRequest(cmd::kWrite, 0, static_cast<uint8_t>(r), static_cast<uint8_t>(ch), 0,
                          static_cast<uint8_t>(size));
  Lock lock(state_.image_lock);
  std::memcpy(d.packet.data(), state_.image.Record(r, ch), size);
  Append(std::move(d));
}

int Command::QueueBulkChannelWrite(int program, int block, int progress) {
  // A whole-channel write for a program outside 1 to kProgramCount queues nothing and returns the
  // progress unchanged.
  if (block == kWholeChannelBlock && (program < 1 || program > kProgramCount)) return progress;
  Lock lock(state_.image_lock);
  for (Region r : {Region::kInput, Region::kOutput}) {
    for (int ch = 0; ch < kChannels; ++ch) {
      const int size = RecordSize(r);
      SendData d = NewRequest(cmd::kWrite, static_cast<uint8_t>(program), static_cast<uint8_t>(r),
                              static_cast<uint8_t>(ch), static_cast<uint8_t>(block), static_cast<uint8_t>(size));
      // Whole-channel writes send the bank's copy of the program; other blocks send the current
      // image.
      const uint8_t* src = block == kWholeChannelBlock ? state_.programs.Program(program).image.Record(r, ch)
                                                       : state_.image.Record(r, ch);
      std::memcpy(d.packet.data(), src, size);
      d.packet.progress_flag = true;
      // Progress values are consecutive: a first value of 0 numbers the packets 0 to 2*kChannels-1
      // and returns 2*kChannels.
      d.packet.progress = static_cast<int16_t>(progress++);
      // Only the final output channel is marked last, and for whole-channel writes only in the
      // last program, so one bank transfer has exactly one last packet.
      d.packet.last_of_bulk = r == Region::kOutput && ch == kChannels - 1 &&
                              (block == 0 || (block == kWholeChannelBlock && program == kProgramCount));
      Append(std::move(d));
    }
  }
  return progress;
}

int Command::QueueBulkChannelRead(int program, int block, int progress) {
  Lock lock(state_.image_lock);
  for (Region r : {Region::kInput, Region::kOutput}) {
    for (int ch = 0; ch < kChannels; ++ch) {
      // Each channel read carries 8 data bytes; the program number is not range-checked here.
      SendData d = NewRequest(cmd::kRead, static_cast<uint8_t>(program), static_cast<uint8_t>(r),
                              static_cast<uint8_t>(ch), static_cast<uint8_t>(block), 8);
      d.packet.progress_flag = true;
      d.packet.progress = static_cast<int16_t>(progress++);
      d.packet.last_of_bulk = r == Region::kOutput && ch == kChannels - 1 &&
                              (block == 0 || (block == kWholeChannelBlock && program == kProgramCount));
      Append(std::move(d));
    }
  }
  return progress;
}

void Command::QueueSystemRead(int program, uint8_t it) {
  SendData d = NewRequest(cmd::kRead, static_cast<uint8_t>(program), kGroupSystem, it, 0, 8);
  // The device may answer this read with an empty reply, which Dispatch then accepts.
  if (it == item::kNetworkName) d.packet.expected = ExpectedReply::kNameMayBeEmpty;
  Append(std::move(d));
}

void Command::QueueSystemWrite(int program, uint8_t it) {
  Lock lock(state_.image_lock);
  const uint8_t* src = nullptr;
  int length = 0;
  ExpectedReply expected = ExpectedReply::kNone;
  std::array<uint8_t, 8> zeros{};
  std::array<uint8_t, 1> one{};
  switch (it) {
    case item::kProgramName:
      // A program name outside 0 to kProgramCount queues nothing, as do unknown items at the
      // default case.
      if (program < 0 || program > kProgramCount) return;
      src = program == 0 ? state_.records.program_name.data() : state_.programs.Program(program).name.data();
      length = kNameSize;
      break;
    case item::kStartup:
      one[0] = state_.records.startup_program;
      src = one.data();
      length = 1;
      break;
    case item::kFactoryReset:
      src = zeros.data();
      length = 8;
      expected = ExpectedReply::kFactoryResetAck;
      break;
    case item::kNetworkName:
      src = state_.records.network_name.data();
      // The stored length is used as is, so an empty name sends zero data bytes.
      length = state_.records.network_name_length;
      expected = ExpectedReply::kRenameAck;
      break;
    case item::kSettings:
      // The settings owner packs the record just before it is copied.
      if (pack_settings) pack_settings(state_);
      src = state_.records.settings.data();
      length = kSystemSettingsSize;
      break;
    case item::kConference:
      src = state_.records.conference.data();
      length = kConferenceRecordSize;
      break;
    default:
      return;
  }
  SendData d = NewRequest(cmd::kWrite, static_cast<uint8_t>(program), kGroupSystem, it, 0,
                          static_cast<uint8_t>(length));
  std::memcpy(d.packet.data(), src, length);
  d.packet.expected = expected;
  Append(std::move(d));
}

void Command::QueueCameraFrame(const uint8_t* frame, int length) {
  // Lengths of 0 or less, or above kMaxData-1, are ignored.
  if (length <= 0 || length > kMaxData - 1) return;
  SendData d = NewRequest(cmd::kWrite, 0, kGroupSystem, item::kCamera, 0, static_cast<uint8_t>(length));
  std::memcpy(d.packet.data(), frame, length);
  Append(std::move(d));
}

void Command::QueueLockRecord(int program, uint8_t sub, bool fill) {
  Lock lock(state_.image_lock);
  SendData d = NewRequest(cmd::kLock, static_cast<uint8_t>(program), sub, 0, 0, kLockRecordSize);
  // A filled lock write carries the current locks, and a bank write carries that program's stored
  // record; otherwise the data stays as NewRequest built it.
  if (sub == lock_sub::kWrite && fill) {
    const LockRecord rec = state_.locks.ToRecord();
    std::memcpy(d.packet.data(), rec.data(), kLockRecordSize);
  } else if (sub == lock_sub::kBankWrite && program >= 1 && program <= kProgramCount) {
    std::memcpy(d.packet.data(), state_.programs.Program(program).lock.data(), kLockRecordSize);
  }
  Append(std::move(d));
}

void Command::QueueSetDeviceId(uint8_t new_id) {
  // The request is built before device_id changes, so its frame still names the old ID, which
  // OfferChangedId reads when the ack arrives.
  SendData d = NewRequest(cmd::kWrite, 0, kGroupSystem, item::kDeviceId, 0, 8);
  d.packet.data()[0] = new_id;
  Append(std::move(d));
  Lock lock(state_.image_lock);
  state_.device_id = new_id;
}

void Command::QueueIdProbe(uint8_t id) {
  SendData d = NewRequest(cmd::kRead, 0, kGroupSystem, item::kDeviceId, 0, 8);
  // The probe's own ID replaces the device ID byte, and it doubles as the progress value.
  d.packet.frame[off::kDeviceId] = id;
  d.packet.id_search = true;
  d.packet.progress_flag = true;
  d.packet.progress = id;
  Append(std::move(d));
}

void Command::QueueTagged(uint8_t command, int program, uint8_t group, uint8_t channel, uint8_t block,
                          const uint8_t* data, int length, uint32_t tag) {
  // A length of 0 or less means 8 bytes, and a length above kMaxData-1 is clamped to it.
  const int n = length > 0 ? std::min(length, kMaxData - 1) : 8;
  SendData d = NewRequest(command, static_cast<uint8_t>(program), group, channel, block, static_cast<uint8_t>(n));
  if (data) std::memcpy(d.packet.data(), data, n);
  d.packet.tag = tag;
  Append(std::move(d));
}

std::vector<uint32_t> Command::DropTagged(const std::function<bool(uint32_t)>& drop) {
  Lock lock(state_.image_lock);
  std::vector<uint32_t> dropped;
  SendDataQueue kept;
  // Surviving requests keep their order, and untagged ones are never dropped.
  while (!queue_.empty()) {
    SendData& d = queue_.front();
    if (d.packet.tag != 0 && drop(d.packet.tag))
      dropped.push_back(d.packet.tag);
    else
      kept.push_back(std::move(d));
    queue_.pop_front();
  }
  while (!kept.empty()) {
    queue_.push_back(std::move(kept.front()));
    kept.pop_front();
  }
  return dropped;
}

// --- composite actions -----------------------------------------------------------------------------

void Command::BeginBulk(int packets) {
  // busy stays set until TakeFront takes the packet marked last of the bulk.
  state_.busy = true;
  notifier_.BulkStarted(packets);
}

bool Command::ConnectionQueries() {
  Lock lock(state_.image_lock);
  if (!LinkOpen()) return false;
  // The handshake is queued first, so it goes out before the other connection reads.
  QueueSystemRead(0, item::kHandshake);
  QueueSystemRead(0, item::kVersion);
  QueueSystemRead(0, item::kNetworkName);
  for (int p = 0; p <= kProgramCount; ++p) QueueSystemRead(p, item::kProgramName);
  QueueSystemRead(0, item::kStartup);
  QueueSystemRead(0, item::kSettings);
  QueueSystemRead(0, item::kConference);
  SetQueueEvent();
  return true;
}

bool Command::ReadCurrentProgram() {
  Lock lock(state_.image_lock);
  if (!LinkOpen()) return false;
  QueueLockRecord(0, lock_sub::kRead, false);
  QueueLockRecord(kFixedLockProgram, lock_sub::kRead, false);
  // Progress counts only the channel reads, not the two lock reads queued before them.
  BeginBulk(QueueBulkChannelRead(0, 0, 0));
  SetQueueEvent();
  return true;
}

bool Command::ReadProgram(int p) {
  Lock lock(state_.image_lock);
  if (!LinkOpen() || p < 1 || p > kProgramCount) return false;
  QueueLockRecord(p, lock_sub::kRead, false);
  BeginBulk(QueueBulkChannelRead(p, 0, 0));
  SetQueueEvent();
  return true;
}

bool Command::ReadAllPrograms() {
  Lock lock(state_.image_lock);
  if (!LinkOpen()) return false;
  int progress = 0;
  for (int p = 1; p <= kProgramCount; ++p) {
    QueueLockRecord(p, lock_sub::kBankRead, false);
    // Progress runs on across programs, 2*kChannels per program, so only the last program's final
    // read is marked last.
    progress = QueueBulkChannelRead(p, kWholeChannelBlock, progress);
  }
  BeginBulk(progress);
  SetQueueEvent();
  return true;
}

bool Command::WriteCurrentProgram() {
  Lock lock(state_.image_lock);
  if (!LinkOpen()) return false;
  QueueSystemWrite(0, item::kProgramName);
  QueueLockRecord(0, lock_sub::kWrite, true);
  QueueLockRecord(kFixedLockProgram, lock_sub::kWrite, true);
  // The device stays silent while it is rewritten.
  for (Region r : {Region::kInput, Region::kOutput})
    for (int ch = 0; ch < kChannels; ++ch) {
      // Every channel is first written with its on flag cleared.
      state_.image.SetU8(r, ch, in_field::kOn, 0);
      QueueSingleBlockWrite(r, ch, 1);
    }
  // The bulk records are copied from the image while the on flags are still cleared.
  const int packets = QueueBulkChannelWrite(0, 0, 0);
  for (Region r : {Region::kInput, Region::kOutput})
    for (int ch = 0; ch < kChannels; ++ch) {
      // The on flags come back from the shadow into the image, and a final single-block write per
      // channel turns each channel on again. Progress counts only the bulk packets.
      state_.image.SetU8(r, ch, in_field::kOn, state_.shadow.U8(r, ch, in_field::kOn));
      QueueSingleBlockWrite(r, ch, 1);
    }
  BeginBulk(packets);
  SetQueueEvent();
  return true;
}

bool Command::StoreProgram(int p) {
  Lock lock(state_.image_lock);
  if (!LinkOpen() || p < 1 || p > kProgramCount) return false;
  QueueSystemWrite(p, item::kProgramName);
  QueueLockRecord(p, lock_sub::kWrite, true);
  BeginBulk(QueueBulkChannelWrite(p, 0, 0));
  SetQueueEvent();
  return true;
}

bool Command::WriteAllPrograms() {
  Lock lock(state_.image_lock);
  if (!LinkOpen()) return false;
  int progress = 0;
  for (int p = 1; p <= kProgramCount; ++p) {
    // Each program queues a name, a bank lock record and its channel records, as
    // kBankWritesPerProgram counts; progress counts only the channel writes.
    QueueSystemWrite(p, item::kProgramName);
    QueueLockRecord(p, lock_sub::kBankWrite, false);
    progress = QueueBulkChannelWrite(p, kWholeChannelBlock, progress);
  }
  BeginBulk(progress);
  SetQueueEvent();
  return true;
}

bool Command::SetProgramName(int p) {
  Lock lock(state_.image_lock);
  if (!LinkOpen() || p < 0 || p > kProgramCount) return false;
  QueueSystemWrite(p, item::kProgramName);
  // The lock write follows the name, unfilled, and no bulk transfer is started.
  QueueLockRecord(p, lock_sub::kWrite, false);
  SetQueueEvent();
  return true;
}

}  // namespace zorvan
