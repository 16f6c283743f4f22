// Undo and redo of the console's parameter edits. A step is what one user gesture changed in the image
// (a whole drag, a typed value, a click, a link-group join with its copy); the window says when a gesture
// ends and the history records the difference since the previous one. Undo and redo only change the
// image: the send engine's scan then carries exactly the restored blocks, as for any edit. A new image
// (program read or recall, file load, another device, reset) starts a new history.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "core/protocol/console_state.h"

namespace zorvan {

// Whether the function locks hold the byte at `offset` of a channel record: an undo leaves such bytes alone.
bool FieldLocked(const LockFlags& locks, Region r, int offset);

class EditHistory {
 public:
  explicit EditHistory(size_t max_steps = 256);

  // A gesture ended: records what changed since the last step, if anything. Takes the image lock.
  // Returns true when a step was recorded.
  bool Commit(ConsoleState& s);
  // Puts the image back by one step (first recording a gesture still open). Bytes held by the function
  // locks keep their current values. Rebuilds the filter models. False when there is nothing to undo.
  bool Undo(ConsoleState& s);
  bool Redo(ConsoleState& s);

  bool CanUndo(const ConsoleState& s) const;
  bool CanRedo(const ConsoleState& s) const;
  size_t UndoSteps() const { return undo_.size(); }
  size_t RedoSteps() const { return redo_.size(); }
  void Clear();

 private:
  struct Change {
    uint16_t offset;  // into the 1856-byte image: eight input records, then eight output records
    uint8_t before;
    uint8_t after;
  };
  using Step = std::vector<Change>;

  // Starts over when the image was replaced since the history last looked.
  void Follow(const ConsoleState& s);
  bool Apply(ConsoleState& s, const Step& step, bool forward);

  size_t max_steps_;
  std::deque<Step> undo_;
  std::deque<Step> redo_;
  std::vector<uint8_t> base_;  // the image after the last step
  uint64_t generation_ = ~uint64_t{0};
};

}  // namespace zorvan
