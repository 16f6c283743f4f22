/*
 * Tracks tagged requests to the device and folds the answers into the parameter image. Queue
 * records a non-zero tag in requests_ before the engine gets the request; OnReply, called through
 * the engine's reply tap under the image lock, marks it answered and adopts channel data, and
 * Withdraw takes tags out of both the engine's queue and requests_. Tick paces a background sweep,
 * one read at a time, over the channel records, the locks and a few system items, channels of
 * unknown outcome first. PublishChanges compares the image with what listeners were last told.
 * With both locks held, the image lock comes first.
 */
#include "server/device_truth.h"

#include <algorithm>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/operations/settings_keys.h"
#include "core/text/names.h"

namespace zorvan {
namespace {

using Clock = std::chrono::steady_clock;

// One pass of the sweep: the sixteen channel records, the live locks, the current program's name, and the
// device-wide records.
constexpr int kRecordSteps = 2 * kChannels;
// A pass runs steps 0 to kChannels-1 on input records, kChannels to 2·kChannels-1 on output
// records, 2·kChannels on the locks, and the following steps on these items in this order.
constexpr uint8_t kSweepItems[] = {item::kProgramName, item::kSettings, item::kConference, item::kStartup};
constexpr int kSweepSteps = kRecordSteps + 1 + static_cast<int>(std::size(kSweepItems));

// The texts follow SettingsKeys' order, leaving out camera keys on editions without a camera;
// PublishChanges pairs them with keys by that same rule.
std::vector<std::string> SettingsTexts(ConsoleState& s) {
  const DeviceWideSettings d = DeviceWideSettings::FromState(s);
  std::vector<std::string> out;
  for (const SettingsKeyInfo& k : SettingsKeys())
    if (!k.camera || EditionHasCamera(s.edition)) out.push_back(FormatSettingsKey(d, k.name));
  return out;
}

std::string EventDump(const nlohmann::json& j) { return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

}  // namespace

// Blocks come out in region, channel, block order, one entry per block whose bytes differ; two
// equal images give an empty list.
std::vector<BlockRef> DiffBlocks(const ParameterImage& a, const ParameterImage& b) {
  std::vector<BlockRef> out;
  for (Region r : {Region::kInput, Region::kOutput})
    for (int ch = 0; ch < kChannels; ++ch)
      for (int blk = 0; blk < BlockCount(r); ++blk)
        if (std::memcmp(a.Block(r, ch, blk), b.Block(r, ch, blk), kBlockSize) != 0) out.push_back({r, ch, blk});
  return out;
}

DeviceTruth::DeviceTruth(ConsoleState& state, Command& engine, SweepOptions sweep)
    : state_(state), engine_(engine), sweep_(sweep) {
  engine_.reply_tap = [this](const Packet& request, const Packet& reply) { OnReply(request, reply); };
}

// The tap is cleared under the image lock, which a running tap holds, so none can still be calling
// into this object afterwards.
DeviceTruth::~DeviceTruth() {
  std::scoped_lock lock(state_.image_lock);
  engine_.reply_tap = nullptr;
}

// The tag counter skips 0 when it wraps, because 0 in sweep_tag_ means no sweep read. The entry is
// made before the request is queued so that an answer, however quick, finds it.
uint32_t DeviceTruth::Queue(uint8_t command, int program, uint8_t group, uint8_t channel, uint8_t block,
                            const uint8_t* data, int length, bool sweep) {
  uint32_t tag;
  {
    std::scoped_lock lock(mu_);
    tag = next_tag_++;
    if (next_tag_ == 0) next_tag_ = 1;
    requests_[tag] = {false, sweep, {}};
  }
  // Outside mu_: the engine takes the image lock, and the reply tap takes mu_ under it.
  engine_.QueueTagged(command, program, group, channel, block, data, length, tag);
  return tag;
}

uint32_t DeviceTruth::ReadBlock(BlockRef b) {
  return Queue(cmd::kRead, 0, static_cast<uint8_t>(b.region), static_cast<uint8_t>(b.channel),
               static_cast<uint8_t>(b.block), nullptr, 8, false);
}

uint32_t DeviceTruth::ReadLocks() { return Queue(cmd::kLock, 0, lock_sub::kRead, 0, 0, nullptr, kLockRecordSize, false); }

uint32_t DeviceTruth::ReadSystem(uint8_t it, int program) {
  return Queue(cmd::kRead, program, kGroupSystem, it, 0, nullptr, 8, false);
}

uint32_t DeviceTruth::WriteBlock(BlockRef b, const uint8_t* data) {
  return Queue(cmd::kWrite, 0, static_cast<uint8_t>(b.region), static_cast<uint8_t>(b.channel),
               static_cast<uint8_t>(b.block), data, kBlockSize, false);
}

// A withdrawn or unknown tag reads as unanswered.
bool DeviceTruth::Answered(uint32_t tag) {
  std::scoped_lock lock(mu_);
  const auto it = requests_.find(tag);
  return it != requests_.end() && it->second.answered;
}

// Returns those of the tags still queued in the engine, which never went out; the others are only
// forgotten.
std::vector<uint32_t> DeviceTruth::Withdraw(const std::vector<uint32_t>& tags) {
  // Held across both steps, so that no answer is filed in between (the tap runs under this lock).
  std::scoped_lock image(state_.image_lock);
  std::vector<uint32_t> never_sent = engine_.DropTagged([&tags](uint32_t t) {
    return std::find(tags.begin(), tags.end(), t) != tags.end();
  });
  std::scoped_lock lock(mu_);
  for (uint32_t t : tags) requests_.erase(t);
  return never_sent;
}

// shadow holds the device's last known bytes and image what the service wants; equal blocks mean
// no local edit is pending, so the device's bytes replace the image. An acknowledged write is
// taken whatever the image holds, and shadow follows the device in every case.
void DeviceTruth::Adopt(BlockRef b, const uint8_t* bytes, bool acknowledged_write) {
  uint8_t* image = state_.image.Block(b.region, b.channel, b.block);
  uint8_t* shadow = state_.shadow.Block(b.region, b.channel, b.block);
  // A block with an edit of its own still waiting for the scan keeps the edit; the scan sends it next.
  if (acknowledged_write || std::memcmp(image, shadow, kBlockSize) == 0) std::memcpy(image, bytes, kBlockSize);
  std::memcpy(shadow, bytes, kBlockSize);
}

void DeviceTruth::OnReply(const Packet& request, const Packet& reply) {
  bool sweep_answer = false;
  {
    std::scoped_lock lock(mu_);
    const auto it = requests_.find(request.tag);
    if (it == requests_.end()) return;  // withdrawn: whoever asked has given up on it
    it->second.answered = true;
    it->second.answered_at = Clock::now();
    // Only the sweep's own answer wakes the session through on_sweep_answer_.
    sweep_answer = request.tag == sweep_tag_;
  }
  // Filed below before the owner, woken now, can take the image lock to look at it.
  if (sweep_answer && on_sweep_answer_) on_sweep_answer_();
  const uint8_t group = request.group();
  // Only groups 1 and 2, the two regions as ReadBlock and WriteBlock send them, carry channel
  // data; lock and system answers stop here once marked answered.
  if (group != 1 && group != 2) return;
  const Region r = static_cast<Region>(group);
  const int ch = request.channel(), blk = request.block();
  if (ch >= kChannels) return;
  const ParameterImage before = state_.image;
  if (request.command() == cmd::kWrite && reply.command() == cmd::kAck) {
    if (blk < BlockCount(r)) Adopt({r, ch, blk}, request.data(), true);
  } else if (request.command() == cmd::kRead && reply.command() == cmd::kData) {
    // A read of block 0 long enough for the whole record fills every block of the channel; a read
    // of a later block fills that block alone; shorter replies change nothing.
    if (blk == 0 && reply.length() >= RecordSize(r)) {
      for (int b = 0; b < BlockCount(r); ++b) Adopt({r, ch, b}, reply.data() + b * kBlockSize, false);
    } else if (blk > 0 && blk < BlockCount(r) && reply.length() >= kBlockSize) {
      Adopt({r, ch, blk}, reply.data(), false);
    }
  }
  // The masters and the channel model are updated only when the record's bytes changed; the before
  // copy exists for this comparison.
  if (std::memcmp(before.Record(r, ch), state_.image.Record(r, ch), RecordSize(r)) == 0) return;
  NoteMasters(state_.image);
  if (state_.rebuild_channel_model) state_.rebuild_channel_model(r, ch);
}

// A disabled sweep (share at most 0) or a read still awaited gives the far future, since the
// answer wakes the session itself; an answered read not yet taken is due now. sweep_due_ starts at
// the clock's epoch, so the first tick is due at once.
Clock::time_point DeviceTruth::NextTick(Clock::time_point now) {
  if (sweep_.share <= 0) return Clock::time_point::max();
  std::scoped_lock lock(mu_);
  if (sweep_tag_) {
    const auto it = requests_.find(sweep_tag_);
    return it != requests_.end() && !it->second.answered ? Clock::time_point::max() : now;
  }
  return sweep_due_;
}

// sweep_tag_ is cleared before the withdraw, so Tick finds no sweep read to account for and the
// stats leave this one out.
void DeviceTruth::CancelSweep() {
  uint32_t tag;
  {
    std::scoped_lock lock(mu_);
    tag = sweep_tag_;
    sweep_tag_ = 0;
  }
  // Under the image lock: an answer being filed now is filed before this returns, any later one is ignored.
  if (tag) Withdraw({tag});
}

// Each channel is listed once, however many edits end unknown.
void DeviceTruth::MarkUnknown(Region r, int ch) {
  std::scoped_lock lock(mu_);
  for (const ChannelRef& c : unknown_)
    if (c.region == r && c.channel == ch) return;
  unknown_.push_back({r, ch});
}

std::vector<std::string> DeviceTruth::UnknownChannels() {
  std::scoped_lock lock(mu_);
  std::vector<std::string> out;
  for (const ChannelRef& c : unknown_) out.push_back(ChannelName(c));
  return out;
}

// The sweep's position and stats carry over.
void DeviceTruth::Reset() {
  // A new link read the whole program: nothing is unknown any more, and nothing of the old link is awaited.
  std::scoped_lock lock(mu_);
  requests_.clear();
  unknown_.clear();
  sweep_tag_ = 0;
  sweep_due_ = {};
}

SweepStats DeviceTruth::stats() {
  std::scoped_lock lock(mu_);
  return stats_;
}

// Returns true when it took an answer or queued a new read, which tells the session to publish.
bool DeviceTruth::Tick(Clock::time_point now) {
  if (sweep_.share <= 0) return false;
  int step;
  ChannelRef first_unknown{};
  bool have_unknown = false;
  bool took_answer = false;
  {
    std::scoped_lock lock(mu_);
    if (sweep_tag_) {
      const auto it = requests_.find(sweep_tag_);
      if (it != requests_.end() && !it->second.answered) return false;  // one re-read at a time
      if (it != requests_.end()) {
        took_answer = true;
        // Its time on the link, taken generously (from queuing, so a meter poll ahead of it counts too), up to
        // its answer (not up to this tick, which may come much later), sets the pause after it: the re-reads stay
        // within their share.
        const auto took = it->second.answered_at - sweep_started_;
        ++stats_.reads;
        stats_.busy += std::chrono::duration_cast<std::chrono::nanoseconds>(took);
        // Example: a read that took 4 ms with share 0.25 gives a pause of 4 × 0.75 / 0.25 = 12 ms,
        // so re-reads hold the link 4 ms in every 16; min_gap sets a floor.
        const auto pause = std::chrono::duration_cast<Clock::duration>(took * ((1.0 - sweep_.share) / sweep_.share));
        sweep_due_ = now + std::max<Clock::duration>(pause, sweep_.min_gap);
        requests_.erase(it);
      }
      sweep_tag_ = 0;
    }
    // Before the pause is over nothing is queued.
    if (now < sweep_due_) return took_answer;
    // A channel of unknown outcome takes this turn without advancing sweep_step_, so the regular
    // pass resumes where it stopped.
    if (!unknown_.empty()) {
      first_unknown = unknown_.front();
      unknown_.erase(unknown_.begin());
      have_unknown = true;
    }
    step = sweep_step_;
    if (!have_unknown) {
      // Step 0 starts a pass; the time since the previous start is recorded as the previous pass's
      // length, except before the first pass.
      if (step == 0) {
        if (pass_started_ != Clock::time_point{}) {
          ++stats_.sweeps;
          stats_.last_sweep = std::chrono::duration_cast<std::chrono::nanoseconds>(now - pass_started_);
        }
        pass_started_ = now;
      }
      sweep_step_ = (step + 1) % kSweepSteps;
    }
    // The read's time on the link counts from here, queuing included.
    sweep_started_ = now;
  }
  uint32_t tag;
  if (have_unknown) {
    // An unknown channel is read whole, from block 0.
    tag = Queue(cmd::kRead, 0, static_cast<uint8_t>(first_unknown.region), static_cast<uint8_t>(first_unknown.channel),
                0, nullptr, 8, true);
  } else if (step < kRecordSteps) {
    const Region r = step < kChannels ? Region::kInput : Region::kOutput;
    tag = Queue(cmd::kRead, 0, static_cast<uint8_t>(r), static_cast<uint8_t>(step % kChannels), 0, nullptr, 8, true);
  } else if (step == kRecordSteps) {
    tag = Queue(cmd::kLock, 0, lock_sub::kRead, 0, 0, nullptr, kLockRecordSize, true);
  } else {
    tag = Queue(cmd::kRead, 0, kGroupSystem, kSweepItems[step - kRecordSteps - 1], 0, nullptr, 8, true);
  }
  {
    std::scoped_lock lock(mu_);
    sweep_tag_ = tag;
  }
  engine_.SetQueueEvent();
  return true;
}

// Index 0 holds the input side and 1 the output side; they are atomics so any thread can read them
// without a lock.
int16_t DeviceTruth::MasterMemory(Region r) { return master_memory_[r == Region::kInput ? 0 : 1].load(); }

void DeviceTruth::NoteMasters(const ParameterImage& image) {
  // The master memory follows the device, whoever set the level.
  for (Region r : {Region::kInput, Region::kOutput}) {
    // A zero level is not stored, so the memory keeps the last non-zero master level, the one ON
    // restores.
    const int16_t m = image.I16(r, 0, in_field::kMaster);
    if (m != 0) master_memory_[r == Region::kInput ? 0 : 1] = m;
  }
}

// Snapshots the image, locks, current program name and settings under the image lock, and builds
// channel events there since channel_event_ reads state_; events are published after the lock is
// released. The first call only records the snapshot as the baseline and publishes nothing.
void DeviceTruth::PublishChanges(const Publish& publish) {
  ParameterImage image;
  LockFlags locks;
  std::array<uint8_t, kNameSize> name{};
  std::vector<std::string> settings;
  std::vector<std::string> channel_events;
  {
    std::scoped_lock lock(state_.image_lock);
    image = state_.image;
    locks = state_.locks;
    name = state_.records.program_name;
    settings = SettingsTexts(state_);
    NoteMasters(image);
    if (!published_valid_) {
      published_valid_ = true;
      published_image_ = image;
      published_locks_ = locks;
      published_name_ = name;
      published_settings_ = settings;
      return;
    }
    // A change of the lock flags re-sends every channel's event, not just those whose records
    // changed.
    const bool locks_changed = locks.flags != published_locks_.flags;
    if (channel_event_) {
      for (Region r : {Region::kInput, Region::kOutput})
        for (int ch = 0; ch < kChannels; ++ch)
          if (locks_changed ||
              std::memcmp(image.Record(r, ch), published_image_.Record(r, ch), RecordSize(r)) != 0)
            channel_events.push_back(channel_event_(state_, {r, ch}));
    }
  }
  for (std::string& e : channel_events) publish(std::move(e));
  if (locks.flags != published_locks_.flags) publish(EventDump({{"type", "locks"}}));
  if (name != published_name_) {
    publish(EventDump({{"type", "program"},
                  {"action", "current"},
                  {"current_name", DecodeName(name.data(), kNameSize, state_.name_encoding)}}));
  }
  // Settings are paired by index, skipping camera keys as SettingsTexts does; lists of different
  // sizes are not compared, and the new list becomes the baseline anyway.
  if (settings != published_settings_ && settings.size() == published_settings_.size()) {
    size_t i = 0;
    for (const SettingsKeyInfo& k : SettingsKeys()) {
      if (k.camera && !EditionHasCamera(state_.edition)) continue;
      if (settings[i] != published_settings_[i])
        publish(EventDump({{"type", "settings"}, {"key", k.name}, {"value", settings[i]}}));
      ++i;
    }
  }
  // The baseline moves to this snapshot only after publishing, so each change is told once.
  published_image_ = image;
  published_locks_ = locks;
  published_name_ = name;
  published_settings_ = settings;
}

}  // namespace zorvan
