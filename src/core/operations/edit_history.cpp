/*
 * Records parameter edits as byte-level steps for undo and redo. Commit compares the serialized
 * image with a base copy and pushes the changed offsets as one step, keeping at most max_steps_.
 * Undo and Redo first commit pending edits, then apply one step backward or forward, skipping
 * bytes held by function locks. Follow drops all history when the state's image generation
 * changes, so no step crosses an image replacement.
 */
#include "core/operations/edit_history.h"

#include <mutex>

#include "core/operations/locks.h"

namespace zorvan {
namespace {

using Lock = std::scoped_lock<std::recursive_mutex>;

// A byte range of one channel record, first to last inclusive, protected by one lock flag.
struct LockedBytes {
  int flag;
  int first;
  int last;  // inclusive
};

// Which record bytes each function lock holds.
constexpr LockedBytes kInputRanges[] = {
    {lock::kInputLabel, in_field::kName, in_field::kName + 7},
    {lock::kInputMute, in_field::kOn, in_field::kOn},
    {lock::kInputPolarity, in_field::kPolarity, in_field::kPolarity},
    {lock::kInputDelay, in_field::kDelay, in_field::kDelay + 1},
    {lock::kInputGain, in_field::kGain, in_field::kGain + 1},
    {lock::kInputMainVolume, in_field::kMaster, in_field::kMaster + 1},
    {lock::kInputMainFeedback, in_field::kAllFeedback, in_field::kAllFeedback},
    {lock::kInputFeedback, in_field::kFeedback, in_field::kFeedback},
    {lock::kInputNoiseGate, in_field::kNoiseGate, in_field::kNoiseGate},
    {lock::kInputLink, in_field::kLink, in_field::kLink},
    {lock::kInputMatrix, in_field::kCrosspoint, in_field::kCrosspoint + kChannels - 1},
    {lock::kInputCompAgc, in_field::kAgcTarget, in_field::kCompRatio + 1},
    {lock::kInputXover, in_field::kCrossover, in_field::kCrossover + kBlockSize - 1},
    {lock::kInputEq, in_field::kEq, kInputRecordSize - 1},
};
// kOutputCompLimit appears twice, covering both the limiter range and the compressor range.
constexpr LockedBytes kOutputRanges[] = {
    {lock::kOutputLabel, out_field::kName, out_field::kName + 7},
    {lock::kOutputMute, out_field::kOn, out_field::kOn},
    {lock::kOutputPolarity, out_field::kPolarity, out_field::kPolarity},
    {lock::kOutputDelay, out_field::kDelay, out_field::kDelay + 1},
    {lock::kOutputGain, out_field::kGain, out_field::kGain + 1},
    {lock::kOutputMainVolume, out_field::kMaster, out_field::kMaster + 1},
    {lock::kOutputCompLimit, out_field::kLimThreshold, out_field::kLimRelease + 1},
    {lock::kOutputCompLimit, out_field::kCompLevel, out_field::kCompRatio + 1},
    {lock::kOutputLink, out_field::kLink, out_field::kLink},
    {lock::kOutputXover, out_field::kCrossover, out_field::kCrossover + kBlockSize - 1},
    {lock::kOutputEq, out_field::kEq, kOutputRecordSize - 1},
};

// All input records come first in the image, then the output records; any offset below this is an
// input byte.
constexpr int kInputBytes = kChannels * kInputRecordSize;

// Serializes the image into a fresh kImageSize buffer for byte comparison.
std::vector<uint8_t> Bytes(const ParameterImage& image) {
  std::vector<uint8_t> out(kImageSize);
  image.WriteTo(out.data());
  return out;
}

// Reduces an image offset to its place within a channel record. For example, kInputBytes +
// kOutputRecordSize + 3 is byte 3 of the second output record.
bool ImageByteLocked(const LockFlags& locks, int offset) {
  if (offset < kInputBytes) return FieldLocked(locks, Region::kInput, offset % kInputRecordSize);
  return FieldLocked(locks, Region::kOutput, (offset - kInputBytes) % kOutputRecordSize);
}

}  // namespace

// True when any range covering the offset has its flag set; ranges may overlap, and the first
// locked one found decides.
bool FieldLocked(const LockFlags& locks, Region r, int offset) {
  if (r == Region::kInput) {
    for (const LockedBytes& range : kInputRanges)
      if (offset >= range.first && offset <= range.last && IsLocked(locks, range.flag)) return true;
  } else {
    for (const LockedBytes& range : kOutputRanges)
      if (offset >= range.first && offset <= range.last && IsLocked(locks, range.flag)) return true;
  }
  return false;
}

// A zero limit is raised to one, so Commit always keeps the latest step.
EditHistory::EditHistory(size_t max_steps) : max_steps_(max_steps == 0 ? 1 : max_steps) {}

void EditHistory::Clear() {
  undo_.clear();
  redo_.clear();
  base_.clear();
  // The all-ones generation and the empty base both make the next Follow reset.
  generation_ = ~uint64_t{0};
}

void EditHistory::Follow(const ConsoleState& s) {
  // History is kept only while the generation matches and the base is a full image. Otherwise the
  // base becomes the replaced image, so the first Commit records every edit made since that
  // replacement.
  if (generation_ == s.image_generation && base_.size() == static_cast<size_t>(kImageSize)) return;
  undo_.clear();
  redo_.clear();
  base_ = Bytes(s.replaced_image);
  generation_ = s.image_generation;
}

bool EditHistory::Commit(ConsoleState& s) {
  Lock lock(s.image_lock);
  Follow(s);
  const std::vector<uint8_t> now = Bytes(s.image);
  Step step;
  for (int i = 0; i < kImageSize; ++i)
    if (now[i] != base_[i]) step.push_back({static_cast<uint16_t>(i), base_[i], now[i]});
  if (step.empty()) return false;
  base_ = now;
  undo_.push_back(std::move(step));
  // Past the limit the oldest step is dropped, and any new step clears the redo steps.
  if (undo_.size() > max_steps_) undo_.pop_front();
  redo_.clear();
  return true;
}

// Locked bytes keep their current value in either direction, so a step may apply only in part. The
// base becomes the result, so the next Commit does not record the undo itself as an edit.
bool EditHistory::Apply(ConsoleState& s, const Step& step, bool forward) {
  std::vector<uint8_t> now = Bytes(s.image);
  for (const Change& c : step) {
    if (ImageByteLocked(s.locks, c.offset)) continue;
    now[c.offset] = forward ? c.after : c.before;
  }
  s.image.ReadFrom(now.data());
  base_ = now;
  s.RebuildModels();
  // A crosspoint brought back on remembers its level; one switched off keeps what it remembered.
  for (int in = 0; in < kChannels; ++in)
    for (int out = 0; out < kChannels; ++out)
      if (const uint8_t code = s.image.U8(Region::kInput, in, in_field::kCrosspoint + out); code != 0)
        s.crosspoint_memory[in][out] = code;
  return true;
}

bool EditHistory::Undo(ConsoleState& s) {
  Lock lock(s.image_lock);
  // Pending edits are committed first, so the first undo removes them.
  Commit(s);
  if (undo_.empty()) return false;
  Step step = std::move(undo_.back());
  undo_.pop_back();
  Apply(s, step, false);
  redo_.push_back(std::move(step));
  return true;
}

bool EditHistory::Redo(ConsoleState& s) {
  Lock lock(s.image_lock);
  Commit(s);  // a new gesture since the undo drops the redo steps
  if (redo_.empty()) return false;
  Step step = std::move(redo_.back());
  redo_.pop_back();
  Apply(s, step, true);
  undo_.push_back(std::move(step));
  return true;
}

// After a generation change these report false until the next Commit, Undo or Redo resets the
// history.
bool EditHistory::CanUndo(const ConsoleState& s) const {
  return generation_ == s.image_generation && !undo_.empty();
}

bool EditHistory::CanRedo(const ConsoleState& s) const {
  return generation_ == s.image_generation && !redo_.empty();
}

}  // namespace zorvan
