/*
 * Runs one device on a thread of its own. Submit queues jobs under mu_ from any thread; ThreadMain
 * connects with a doubling back-off, then sleeps until a job, a note, the sweep's next time or a
 * meter period is due, and runs one job at a time through a JobContext. A JobContext's waits watch
 * the note queue and the engine's exchange counters against deadlines; when the link goes they
 * call OnLost and keep a TwinText failure. Between jobs the thread checks for a lost link, lets
 * DeviceTruth re-read and publish changes, and serves meter polls.
 */
#include "server/device_session.h"

#include <algorithm>
#include <cstring>
#include <iostream>

#include <nlohmann/json.hpp>

#include "core/links/standard_links.h"
#include "core/operations/locks.h"
#include "server/api.h"

namespace zorvan {
namespace {

using namespace std::chrono_literals;

// Each reason pairs a Chinese and an English text; code here treats a TwinText whose English half
// starts with a null character as carrying no message.
constexpr TwinText kNoAnswer{"设备没有及时应答", "no answer from the device in time"};
constexpr TwinText kNoAck{"设备没有及时确认", "the device did not acknowledge in time"};
constexpr TwinText kLinkLostText{"与设备的连接已断开", "the link to the device was lost"};
constexpr TwinText kNotConnected{"设备未连接", "the device is not connected"};
constexpr TwinText kBusy{"等待的请求太多，请稍后再试", "too many requests are waiting; try again later"};
constexpr TwinText kShuttingDown{"服务正在停止", "the service is stopping"};
constexpr TwinText kOpenFailed{"无法打开到设备的连接", "the link to the device could not be opened"};
constexpr TwinText kNoVersion{"设备没有告知其版本", "the device did not tell its version"};

}  // namespace

// Any value other than connected or lost, kConnecting included, falls to the default and reads
// "connecting".
const char* LinkStateName(LinkState s) {
  switch (s) {
    case LinkState::kConnected: return "connected";
    case LinkState::kLost: return "lost";
    default: return "connecting";
  }
}

namespace {
// Only the two options the send engine uses are copied; the other SendEngineTimings fields keep
// their defaults.
SendEngineTimings EngineTimings(const SessionOptions& o) {
  SendEngineTimings t;
  t.meters_on_demand = o.meters_on_demand;
  t.reply_spin = o.spin;
  return t;
}
}  // namespace

// The message object is added only when the English text is non-empty, so a link that comes up
// without a reason carries just type and state; the replace handler keeps dump from throwing on
// invalid UTF-8 in either text.
std::string LinkEvent(LinkState s, const TwinText& message) {
  nlohmann::json j = {{"type", "link"}, {"state", LinkStateName(s)}};
  if (*message.en) j["message"] = {{"en", message.en}, {"zh", message.zh}};
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// These hand a job the session's own members through the friend relation; a job must use them only
// on the session thread while it runs.
ConsoleState& JobContext::state() { return s_.state_; }
ConsoleOperations& JobContext::ops() { return s_.ops_; }
Command& JobContext::engine() { return s_.engine_; }

// Wakes on either the awaited note or kLinkLost. A loss seen while awaiting something else goes to
// OnLost at once, so the session's link state turns to lost before the job returns; awaiting
// kLinkLost itself succeeds on it. A time-out sets kNoAnswer and leaves link_lost_ as it was.
bool JobContext::Await(Note note, std::chrono::milliseconds timeout) {
  auto got = s_.notes_.WaitFor({note, Note::kLinkLost}, timeout);
  if (!got) {
    failure_ = kNoAnswer;
    return false;
  }
  if (got->note == Note::kLinkLost && note != Note::kLinkLost) {
    s_.OnLost(*got);
    failure_ = kLinkLostText;
    link_lost_ = true;
    return false;
  }
  return true;
}

// A zero time-out makes this a poll: it returns false at once when no loss note is queued.
bool JobContext::LinkWentDown() {
  auto lost = s_.notes_.WaitFor(Note::kLinkLost, 0ms);
  if (!lost) return false;
  s_.OnLost(*lost);
  failure_ = kLinkLostText;
  link_lost_ = true;
  return true;
}

bool JobContext::Settle(std::chrono::milliseconds timeout) {
  // As zorvanctl: the time-out runs from the last exchange the device finished, so a long transfer that
  // keeps moving never times out.
  Command& engine = s_.engine_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Only a change in this counter moves the deadline; exchanges that end without it do not.
  uint64_t acknowledged = engine.queue_acknowledged();
  // The engine is woken so that work queued before the call starts going out now.
  s_.engine_.Wake();
  for (;;) {
    // Read before looking, so that an exchange ending in between still wakes the wait below.
    const uint64_t seen = engine.exchange_ends();
    if (LinkWentDown()) return false;
    if (engine.Settled()) return true;
    // Meter polls end exchanges too; only answered requests count as progress.
    if (engine.queue_acknowledged() != acknowledged) {
      acknowledged = engine.queue_acknowledged();
      deadline = std::chrono::steady_clock::now() + timeout;
    }
    // WaitExchangeEnd fails when no exchange ends by the deadline; the clock check covers a link
    // where meter polls keep ending exchanges but nothing is acknowledged, which would otherwise
    // keep the loop going past the deadline.
    if (!engine.WaitExchangeEnd(seen, deadline) || std::chrono::steady_clock::now() > deadline) {
      failure_ = kNoAck;
      return false;
    }
  }
}

// Arms a poll under the image lock, as ServeMeters does; clearing the flag after arming means only
// a reading that arrives after this call is taken, not one left from an earlier poll.
bool JobContext::ReadMeters(std::array<uint8_t, kMeterCount>& levels, std::chrono::milliseconds timeout) {
  Command& engine = s_.engine_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  {
    std::scoped_lock lock(s_.state_.image_lock);
    s_.state_.meters.armed = true;
  }
  s_.notes_.meters.store(false);
  engine.Wake();
  for (;;) {
    const uint64_t seen = engine.exchange_ends();
    if (LinkWentDown()) return false;
    // The exchange consumes the flag, so ServeMeters will not publish this same reading again.
    if (s_.notes_.meters.exchange(false)) {
      std::scoped_lock lock(s_.state_.image_lock);
      levels = s_.state_.meters.levels;
      // The reading also answers a poll the listeners were waiting for.
      s_.meters_requested_.reset();
      return true;
    }
    if (!engine.WaitExchangeEnd(seen, deadline) || std::chrono::steady_clock::now() > deadline) {
      failure_ = kNoAnswer;
      return false;
    }
  }
}

// Each call starts with an empty never_sent_, so it reports only on this call's tags; the deadline
// is fixed, unlike Settle's. unanswered asks DeviceTruth again on each turn, since the reply tap
// marks tags answered from the engine's side.
bool JobContext::AwaitTags(const std::vector<uint32_t>& tags, std::chrono::milliseconds timeout) {
  Command& engine = s_.engine_;
  DeviceTruth& truth = *s_.truth_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  never_sent_.clear();
  engine.SetQueueEvent();
  auto unanswered = [&] {
    std::vector<uint32_t> out;
    for (uint32_t t : tags)
      if (!truth.Answered(t)) out.push_back(t);
    return out;
  };
  for (;;) {
    const uint64_t seen = engine.exchange_ends();
    if (auto lost = s_.notes_.WaitFor(Note::kLinkLost, 0ms)) {
      // Taken back before the link closes: what is still queued now has certainly not gone out.
      never_sent_ = truth.Withdraw(unanswered());
      s_.OnLost(*lost);
      failure_ = kLinkLostText;
      link_lost_ = true;
      return false;
    }
    // An empty tag list returns true on the first turn without waiting.
    if (unanswered().empty()) return true;
    if (!engine.WaitExchangeEnd(seen, deadline)) {
      // On the time-out the tags still queued are withdrawn too, so they cannot go out after the
      // caller has given up; never_sent_ then tells which of them certainly did not reach the
      // device.
      never_sent_ = truth.Withdraw(unanswered());
      failure_ = kNoAnswer;
      return false;
    }
  }
}

// The tag is withdrawn after the wait whatever its result, which removes its entry from
// DeviceTruth's request table so entries do not pile up.
bool JobContext::RefreshLocks() {
  const std::vector<uint32_t> tags{s_.truth_->ReadLocks()};
  const bool ok = AwaitTags(tags, s_.options_.reply_timeout);
  s_.truth_->Withdraw(tags);
  return ok;
}

// One system read per item at ReadSystem's default program argument; as with RefreshLocks the tags
// are withdrawn whatever the wait came to.
bool JobContext::RefreshItems(const std::vector<uint8_t>& items) {
  std::vector<uint32_t> tags;
  for (uint8_t it : items) tags.push_back(s_.truth_->ReadSystem(it));
  const bool ok = AwaitTags(tags, s_.options_.reply_timeout);
  s_.truth_->Withdraw(tags);
  return ok;
}

bool JobContext::RefreshAll() {
  DeviceTruth& truth = *s_.truth_;
  std::vector<uint32_t> tags{truth.ReadLocks()};
  for (Region r : {Region::kInput, Region::kOutput})
    for (int ch = 0; ch < kChannels; ++ch) tags.push_back(truth.ReadRecord(r, ch));
  // p runs from 0 through kProgramCount inclusive, so kProgramCount + 1 names are read.
  for (int p = 0; p <= kProgramCount; ++p) tags.push_back(truth.ReadSystem(item::kProgramName, p));
  for (uint8_t it : {item::kStartup, item::kSettings, item::kConference}) tags.push_back(truth.ReadSystem(it));
  // One wait covers every tag: the lock record, 2 × kChannels channel records, the names and three
  // device-wide records. Listeners are told only when all were answered.
  const bool ok = AwaitTags(tags, s_.options_.reply_timeout);
  truth.Withdraw(tags);
  if (ok) s_.PublishChanges();
  return ok;
}

// Once a lost link's tally has stopped it is reported in place of the live one; TryConnect resets
// it to a default tally on each connect.
TransferTally JobContext::transfer() const {
  return s_.lost_transfer_.Stopped() ? s_.lost_transfer_ : s_.ops_.Transfer();
}

std::string JobContext::MasterOnText(Region r) {
  // Tenths of a dB, written without the locale and without binary fractions.
  const int tenths = s_.truth_->MasterMemory(r) - 600;
  const int a = tenths < 0 ? -tenths : tenths;
  // Example: a memory of 570 gives tenths -30 and "-3.0"; 595 gives -5, a = 5 and "-0.5". The sign
  // is written apart from the digits because -5 / 10 is 0 in C++ and would lose it.
  return std::string(tenths < 0 ? "-" : "") + std::to_string(a / 10) + "." + std::to_string(a % 10);
}

// The reason TryConnect gives is dropped, so the caller keeps the failure it already had; SetLink
// tells listeners the link is back.
bool JobContext::Reconnect() {
  TwinText why{"", ""};
  if (!s_.TryConnect(why)) return false;
  link_lost_ = false;
  s_.SetLink(LinkState::kConnected, {"", ""});
  return true;
}

// The edit runs under the image lock each time, first on a throw-away copy only to learn which
// blocks it would touch. Those blocks and the locks are read so that the reply tap brings the
// image up to the device before the edit is checked for real.
ChangeOutcome JobContext::ChangeChannels(const ChannelEdit& edit) {
  ChangeOutcome out;
  DeviceTruth& truth = *s_.truth_;
  ConsoleState& s = s_.state_;
  const auto timeout = s_.options_.reply_timeout;
  auto read = [&](const std::vector<BlockRef>& blocks, bool locks) {
    std::vector<uint32_t> tags;
    if (locks) tags.push_back(truth.ReadLocks());
    for (const BlockRef& b : blocks) tags.push_back(truth.ReadBlock(b));
    const bool ok = AwaitTags(tags, timeout);
    truth.Withdraw(tags);
    return ok;
  };
  // The blocks the edit would touch as the service sees the device now; they and the locks are read first.
  std::vector<BlockRef> fresh;
  {
    std::scoped_lock lock(s.image_lock);
    ParameterImage next = s.image;
    edit(s, next);
    fresh = DiffBlocks(s.image, next);
  }
  // The comma operator sets the kind and then returns out; nothing has been written yet.
  if (!read(fresh, true)) return out.kind = ChangeOutcome::kNotApplied, out;
  ParameterImage before, next;
  std::vector<BlockRef> blocks;
  // At most three rounds (0, 1, 2): each re-runs the edit on the image as refreshed so far and
  // reads any block it now touches that was not read yet; after the third it goes ahead with the
  // blocks it has, read or not.
  for (int round = 0;; ++round) {
    {
      std::scoped_lock lock(s.image_lock);
      before = s.image;
      next = s.image;
      // A refusal on any round returns before anything is written.
      if (auto refusal = edit(s, next)) {
        out.kind = ChangeOutcome::kRefused;
        out.refusal = std::move(refusal);
        return out;
      }
      blocks = DiffBlocks(before, next);
    }
    // What the device held may make the edit reach further (a link group joined beside the service).
    std::vector<BlockRef> missing;
    for (const BlockRef& b : blocks)
      if (std::find(fresh.begin(), fresh.end(), b) == fresh.end()) missing.push_back(b);
    if (missing.empty() || round == 2) break;
    if (!read(missing, false)) return out.kind = ChangeOutcome::kNotApplied, out;
    fresh.insert(fresh.end(), missing.begin(), missing.end());
  }
  // An edit that changes no byte returns kDone without sending.
  if (blocks.empty()) return out;
  std::vector<uint32_t> writes;
  // writes[i] and blocks[i] stay paired in DiffBlocks' order, which the in-doubt scan below relies
  // on.
  for (const BlockRef& b : blocks) writes.push_back(truth.WriteBlock(b, next.Block(b.region, b.channel, b.block)));
  const bool acknowledged = AwaitTags(writes, timeout);
  std::vector<bool> answered;
  // Answers are copied out before Withdraw erases the request entries, after which Answered would
  // read false.
  for (uint32_t t : writes) answered.push_back(truth.Answered(t));
  truth.Withdraw(writes);
  // Listeners hear of the change (and of what the reads found) before its client does.
  if (acknowledged || !link_lost_) s_.PublishChanges();
  if (acknowledged) return out;
  // Both are saved because Reconnect clears link_lost_; they are put back so the job still reports
  // what happened to it.
  const TwinText why = failure_;
  const bool was_lost = link_lost_;
  std::vector<BlockRef> in_doubt;  // went out and were never answered
  // Example: with writes t1, t2, t3 where t1 was answered and t3 is in never_sent_, only t2's
  // block is in doubt.
  for (size_t i = 0; i < writes.size(); ++i)
    if (!answered[i] && std::find(never_sent_.begin(), never_sent_.end(), writes[i]) == never_sent_.end())
      in_doubt.push_back(blocks[i]);
  // When the loss left no write in doubt nothing is reconnected here; the session thread
  // reconnects after the job.
  if (was_lost && !in_doubt.empty() && Reconnect()) {
    // The device was read whole on connecting: what it holds now answers the question.
    out.read_back = true;
    bool all = true;
    {
      std::scoped_lock lock(s.image_lock);
      for (const BlockRef& b : blocks)
        all = all && std::memcmp(s.image.Block(b.region, b.channel, b.block),
                                 next.Block(b.region, b.channel, b.block), kBlockSize) == 0;
    }
    // kDone only if every changed block now matches the intended bytes; one mismatch makes it
    // kNotApplied.
    out.kind = all ? ChangeOutcome::kDone : ChangeOutcome::kNotApplied;
    failure_ = why;
    // link_lost_ stays true although the link is back, so the job can tell its client of the loss.
    link_lost_ = true;
    s_.PublishChanges();
    return out;
  }
  failure_ = why;
  link_lost_ = was_lost;
  // With nothing in doubt, every unanswered write was withdrawn before going out.
  if (in_doubt.empty()) return out.kind = ChangeOutcome::kNotApplied, out;
  out.kind = ChangeOutcome::kUnknown;
  // Marked channels are re-read ahead of the regular sweep and listed by unconfirmed() until then.
  for (const BlockRef& b : in_doubt) truth.MarkUnknown(b.region, b.channel);
  return out;
}

// Members start in declaration order, so options_, state_ and notes_ are ready before engine_,
// ops_ and truth_ take them. Every note the engine posts and every sweep answer wakes the session
// thread, which otherwise sleeps until its next deadline.
DeviceSession::DeviceSession(SessionOptions options, Publish publish)
    : options_(std::move(options)), publish_(std::move(publish)),
      state_(options_.edition), engine_(state_, notes_, EngineTimings(options_)), ops_(state_, engine_),
      truth_(std::make_unique<DeviceTruth>(state_, engine_, options_.sweep)) {
  models_.Attach(state_);
  notes_.on_note = [this] { Wake(); };
  truth_->set_on_sweep_answer([this] { Wake(); });
  LinkSettings links;
  links.serial_bus = options_.bus;
  links.net.spin = options_.spin;
  InstallStandardLinks(engine_, options_.usb_backend, links);
}

// Stop comes first so the session thread and the engine have ended before the channel models are
// detached.
DeviceSession::~DeviceSession() {
  Stop();
  models_.Detach();
}

void DeviceSession::Start() { thread_ = std::thread([this] { ThreadMain(); }); }

// Returns at once when the thread never started or was already joined. stop_ is set under mu_ so
// the thread cannot test its wait predicate in between and miss the notify. Jobs still queued
// after the join are refused with kShuttingDown; Submit refuses new ones since stop_ is set.
void DeviceSession::Stop() {
  if (!thread_.joinable()) return;
  {
    std::scoped_lock lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
  FailWaiting(kShuttingDown);
  if (state_.transport != Transport::kNone) ops_.Disconnect();
  engine_.Shutdown();
}

// Only the English half is returned.
std::string DeviceSession::link_message() const {
  std::scoped_lock lock(mu_);
  return link_message_.en;
}

// wake_ is set under mu_ because ThreadMain tests and clears it under mu_; engine-side callers
// reach here through Notes and the sweep-answer hook.
void DeviceSession::Wake() {
  {
    std::scoped_lock lock(mu_);
    wake_ = true;
  }
  cv_.notify_all();
}

// Checks in order: stopping and no link give 503, a full queue gives 429 (with the default
// max_jobs of 64, a 65th waiting job is turned away). A refusal is handed to done from within
// Submit on the caller's thread, after mu_ is released.
void DeviceSession::Submit(Job job, Done done, Refusal refuse) {
  TwinText why{"", ""};
  unsigned status = 503;
  {
    std::scoped_lock lock(mu_);
    if (stop_)
      why = kShuttingDown;
    else if (link_state_ != LinkState::kConnected)
      why = kNotConnected;
    else if (jobs_.size() >= options_.max_jobs)
      why = kBusy, status = 429;
    else
      jobs_.push_back({std::move(job), done, refuse});
  }
  if (*why.en) {
    done(refuse(why, status));
    return;
  }
  cv_.notify_all();
}

// The message is stored on every call, but a log line and a link event go out only when the state
// changes; the atomic exchange lets just one caller see each transition.
void DeviceSession::SetLink(LinkState s, const TwinText& message) {
  {
    std::scoped_lock lock(mu_);
    link_message_ = message;
  }
  const LinkState before = link_state_.exchange(s);
  if (before != s) {
    std::cerr << "zorvand: link " << LinkStateName(s) << (*message.en ? ": " : "") << message.en << "\n";
    publish_(LinkEvent(s, message));
  }
}

// The queue is swapped out under mu_ and refused outside it, so a done callback that calls Submit
// does not deadlock.
void DeviceSession::FailWaiting(const TwinText& why) {
  std::deque<Pending> failed;
  {
    std::scoped_lock lock(mu_);
    failed.swap(jobs_);
  }
  for (Pending& p : failed) p.done(p.refuse(why, 503));
}

// The note's wparam carries the transport that was lost; when ConsoleOperations gives no message
// of its own, the generic lost-link text is used.
void DeviceSession::OnLost(const NoteRecord& lost) {
  const LinkLostOutcome outcome = ops_.OnLinkLost(static_cast<Transport>(lost.wparam), lost.lparam);
  lost_transfer_ = outcome.transfer;
  SetLink(LinkState::kLost, *outcome.message.en ? outcome.message : kLinkLostText);
}

// Connects in order: clear notes left from the old link, open the transport, await the version
// note and have it accepted, then await the program-read note. Any failure closes a transport that
// opened and leaves a reason in why.
bool DeviceSession::TryConnect(TwinText& why) {
  notes_.Clear();
  if (!ops_.Connect(options_.link, options_.port, static_cast<uint8_t>(options_.id))) {
    why = kOpenFailed;
    return false;
  }
  JobContext ctx(*this);
  if (!ctx.Await(Note::kVersion, options_.reply_timeout)) {
    why = ctx.failure();
    if (state_.transport != Transport::kNone) ops_.Disconnect();
    return false;
  }
  // The version is judged by ops_ after its note arrives; a rejection without a message falls back
  // to kNoVersion.
  const VersionOutcome version = ops_.OnVersion();
  if (version.result != VersionOutcome::kAccepted) {
    why = *version.message.en ? version.message : kNoVersion;
    if (state_.transport != Transport::kNone) ops_.Disconnect();
    return false;
  }
  if (!ctx.Await(Note::kProgramRead, options_.reply_timeout)) {
    why = ctx.failure();
    if (state_.transport != Transport::kNone) ops_.Disconnect();
    return false;
  }
  ops_.OnProgramRead();
  truth_->Reset();
  // What listeners are told from now on is measured against the device as just read: the first change, even
  // a client's request that comes before any re-read, is then told like every other.
  truth_->PublishChanges(publish_);
  // The connect starts afresh: no lost transfer to report, program 0, and connects_ counts each
  // successful connect.
  lost_transfer_ = {};
  current_program_ = 0;
  ++connects_;
  return true;
}

// Two halves. First, a reading that arrived for a poll this method asked for goes to meter
// listeners and, at most once per activity_period, to activity listeners; a reading nobody here
// asked for is dropped with its flag. Second, a new poll is asked for when meter listeners or
// activity are due, with at most one poll outstanding.
void DeviceSession::ServeMeters() {
  const auto now = std::chrono::steady_clock::now();
  if (notes_.meters.exchange(false) && meters_requested_) {
    meters_requested_.reset();
    std::array<uint8_t, kMeterCount> levels;
    {
      std::scoped_lock lock(state_.image_lock);
      levels = state_.meters.levels;
    }
    if (meter_listeners_.load() > 0) {
      last_meters_ = now;
      publish_(MetersEvent(levels));
    }
    if (activity_listeners_.load() > 0 && ActivityDue(now)) {
      last_activity_ = now;
      publish_(ActivityEvent(levels));
    }
  }
  // last_meters_ moves only when meters were published, so before any reading the period counts as
  // over.
  const bool period_over = !last_meters_ || now - *last_meters_ >= options_.meter_period;
  const bool wanted = (meter_listeners_.load() > 0 && period_over) || (activity_listeners_.load() > 0 && ActivityDue(now));
  if (wanted && !meters_requested_) {
    std::scoped_lock lock(state_.image_lock);
    state_.meters.armed = true;
    engine_.Wake();
    meters_requested_ = now;
  }
  // A poll that never came back (a busy link) is asked for again.
  if (meters_requested_ && now - *meters_requested_ > 10 * options_.meter_period) meters_requested_.reset();
}

// Any sweep read in flight is withdrawn first, so the job's requests do not wait behind it and its
// late answer is ignored. The reply goes to done on this thread.
void DeviceSession::RunJob(Pending& p) {
  truth_->CancelSweep();
  JobContext ctx(*this);
  Reply r = p.job(ctx);
  p.done(std::move(r));
}

// Back-off example: with the defaults of 500 ms and 10 s, failed attempts wait 500, 1000, 2000,
// 4000, 8000 and then 10000 ms each; one success resets it.
void DeviceSession::ThreadMain() {
  auto backoff = options_.first_backoff;
  while (!Stopping()) {
    if (link_state_ != LinkState::kConnected) {
      TwinText why{"", ""};
      if (TryConnect(why)) {
        backoff = options_.first_backoff;
        SetLink(LinkState::kConnected, {"", ""});
        continue;
      }
      // Before any success the state stays connecting; after a loss it stays lost with the new
      // reason. Queued jobs are refused since they cannot run.
      SetLink(link_state_ == LinkState::kConnecting ? LinkState::kConnecting : LinkState::kLost, why);
      FailWaiting(why);
      std::unique_lock lock(mu_);
      // Only stop_ ends this wait early; Wake and Submit do not.
      cv_.wait_for(lock, backoff, [this] { return stop_.load(); });
      backoff = std::min(backoff * 2, options_.max_backoff);
      continue;
    }
    std::optional<Pending> job;
    {
      // Asleep until there is something to do: a venue's idle rooms cost the PC next to nothing. Meters are
      // served at their rate.
      const auto now = std::chrono::steady_clock::now();
      // NextTick is the far future while a sweep read is awaited; its answer wakes the thread
      // through the hook set in the constructor.
      auto until = std::min(truth_->NextTick(now), now + options_.idle_tick);
      if (meter_listeners_.load() > 0) until = std::min(until, now + 10ms);
      if (activity_listeners_.load() > 0) {
        // A reading asked for wakes the session when it comes; one that never comes is asked for again.
        until = std::min(until, meters_requested_ ? *meters_requested_ + 10 * options_.meter_period
                                : last_activity_  ? *last_activity_ + options_.activity_period
                                                  : now);
      }
      std::unique_lock lock(mu_);
      // A Wake that came while the previous job ran leaves wake_ set, so this wait returns at
      // once; it is cleared here whatever ended the wait.
      cv_.wait_until(lock, until, [this] { return stop_.load() || !jobs_.empty() || wake_; });
      wake_ = false;
      // One job per turn, so a lost link, the sweep and meters are seen to between jobs.
      if (!jobs_.empty()) {
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
    }
    if (job) RunJob(*job);
    // A job whose wait saw the link go has already called OnLost; the next turn reconnects.
    if (link_state_ != LinkState::kConnected) continue;
    // A loss that came while no job was waiting on the link.
    if (auto lost = notes_.WaitFor(Note::kLinkLost, 0ms)) {
      OnLost(*lost);
      continue;
    }
    // A re-read that came back may have found a change made beside the service; so may a job.
    if (truth_->Tick(std::chrono::steady_clock::now()) || job) truth_->PublishChanges(publish_);
    // Runs on every connected turn, job or not.
    ServeMeters();
  }
}

}  // namespace zorvan
