// Undo and redo: one step per gesture, what the scan then sends, locks, a new image, the bound.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "core/operations/edit_history.h"
#include "core/operations/locks.h"
#include "core/protocol/diff_scan.h"

namespace zorvan {
namespace {

class History : public ::testing::Test {
 protected:
  // Start defaults are copied to the shadow so the scan starts from no pending change, and the
  // first commit sets the base that undo returns to.
  void SetUp() override {
    SetStartDefaults(s);
    CopyImageToShadow(s);
    h.Commit(s);  // takes the start image as its base
  }
  // Reads the input gain field offset for any region, and the tests call it only with
  // Region::kInput.
  int Gain(Region r, int ch) const { return s.image.I16(r, ch, in_field::kGain); }
  // What the send engine would write now, as (region, channel, block).
  std::set<std::tuple<int, int, int>> Sent() {
    // Collects every block the scan reports until it reports none. The loop calls the scan with
    // the same arguments each time, so it ends only because each call settles the block it reports
    // in the shadow.
    std::set<std::tuple<int, int, int>> blocks;
    for (ScanResult r = ScanForChange(s.image, s.shadow); r.found; r = ScanForChange(s.image, s.shadow))
      blocks.insert({static_cast<int>(r.region), r.channel, r.block});
    return blocks;
  }
  ConsoleState s;
  EditHistory h;
};

TEST_F(History, AGestureIsOneStepUndoneAndRedone) {
  const int before = Gain(Region::kInput, 1);
  // A commit with no change since the base records no step and returns false.
  EXPECT_FALSE(h.Commit(s)) << "nothing changed";
  // A drag: many intermediate values, one step.
  for (int v = before; v > before - 50; --v) s.image.SetI16(Region::kInput, 1, in_field::kGain, v);
  s.image.SetI16(Region::kInput, 2, in_field::kGain, before - 49);  // its link-group twin
  ASSERT_TRUE(h.Commit(s));
  // Clears the pending changes of the gesture, so the next Sent() sees only what Undo restored.
  Sent();
  ASSERT_TRUE(h.Undo(s));
  EXPECT_EQ(Gain(Region::kInput, 1), before);
  EXPECT_EQ(Gain(Region::kInput, 2), before);
  // The scan carries exactly the restored block of both channels.
  EXPECT_EQ(Sent(), (std::set<std::tuple<int, int, int>>{{1, 1, 1}, {1, 2, 1}}));
  // Only one step exists, so a second undo fails.
  EXPECT_FALSE(h.Undo(s));
  ASSERT_TRUE(h.Redo(s));
  EXPECT_EQ(Gain(Region::kInput, 1), before - 49);
  EXPECT_EQ(Gain(Region::kInput, 2), before - 49);
  EXPECT_FALSE(h.Redo(s));
}

TEST_F(History, StepsUndoInReverseAndANewGestureDropsRedo) {
  const uint8_t on = s.image.U8(Region::kOutput, 0, out_field::kOn);
  const uint8_t polarity = s.image.U8(Region::kOutput, 0, out_field::kPolarity);
  s.image.SetU8(Region::kOutput, 0, out_field::kOn, on ^ 1);
  ASSERT_TRUE(h.Commit(s));
  s.image.SetU8(Region::kOutput, 0, out_field::kPolarity, polarity ^ 1);
  ASSERT_TRUE(h.Commit(s));
  ASSERT_TRUE(h.Undo(s));
  EXPECT_EQ(s.image.U8(Region::kOutput, 0, out_field::kPolarity), polarity);
  EXPECT_EQ(s.image.U8(Region::kOutput, 0, out_field::kOn), on ^ 1);
  const uint8_t on3 = s.image.U8(Region::kOutput, 3, out_field::kOn);
  s.image.SetU8(Region::kOutput, 3, out_field::kOn, on3 ^ 1);  // a new edit, not yet committed
  // Redo first commits the open edit as a step, and that drops the undone polarity step.
  EXPECT_FALSE(h.Redo(s)) << "the open gesture becomes a step and the redo is gone";
  EXPECT_EQ(s.image.U8(Region::kOutput, 3, out_field::kOn), on3 ^ 1);
  // Two steps remain: the toggle of output 0 on, and the committed toggle of output 3 on.
  EXPECT_EQ(h.UndoSteps(), 2u);
  ASSERT_TRUE(h.Undo(s));
  ASSERT_TRUE(h.Undo(s));
  EXPECT_EQ(s.image.U8(Region::kOutput, 0, out_field::kOn), on);
  EXPECT_EQ(s.image.U8(Region::kOutput, 3, out_field::kOn), on3);
}

TEST_F(History, ALockedFieldIsNeverChangedByUndo) {
  const int gain = Gain(Region::kInput, 0);
  const uint8_t freq = s.image.U8(Region::kInput, 0, in_field::kEq);
  s.image.SetI16(Region::kInput, 0, in_field::kGain, gain - 30);
  s.image.SetU8(Region::kInput, 0, in_field::kEq, freq + 5);
  h.Commit(s);
  s.locks.flags[lock::kInputGain] = 1;
  ASSERT_TRUE(h.Undo(s));
  // Locking input gain after the commit keeps undo away from that field only, while the EQ field
  // still goes back.
  EXPECT_EQ(Gain(Region::kInput, 0), gain - 30) << "gain is locked";
  EXPECT_EQ(s.image.U8(Region::kInput, 0, in_field::kEq), freq) << "the EQ is not";
  ASSERT_TRUE(h.Redo(s));
  s.locks.flags[lock::kInputGain] = 0;
  // Redo leaves the gain at gain - 30, the value it kept through the locked undo.
  EXPECT_EQ(Gain(Region::kInput, 0), gain - 30);
}

TEST_F(History, ANewImageStartsANewHistory) {
  struct Case {
    const char* what;
    void (*replace)(ConsoleState&);
  } cases[] = {
      {"program read", [](ConsoleState& st) { AdoptShadow(st); }},
      {"reset", [](ConsoleState& st) { ResetImageToDefaults(st); }},
  };
  for (const Case& c : cases) {
    s.image.SetU8(Region::kInput, 4, in_field::kOn, 0);
    ASSERT_TRUE(h.Commit(s));
    c.replace(s);
    const ParameterImage replaced = s.image;
    // After the image is replaced by adopting the shadow or by a reset, no earlier step can be
    // undone and Undo leaves the new image alone.
    EXPECT_FALSE(h.CanUndo(s)) << c.what;
    EXPECT_FALSE(h.Undo(s)) << c.what;
    EXPECT_EQ(s.image, replaced) << c.what;
  }
}

TEST_F(History, TheHistoryIsBounded) {
  EditHistory small(3);
  small.Commit(s);
  for (int i = 1; i <= 5; ++i) {
    s.image.SetI16(Region::kOutput, 0, out_field::kDelay, i);
    small.Commit(s);
  }
  // With a bound of 3, only the last three of five steps are kept.
  EXPECT_EQ(small.UndoSteps(), 3u);
  while (small.Undo(s)) {
  }
  // The kept steps lead from delay 2 to 3, 4 and 5, so undoing all of them stops at 2 and not at
  // the base.
  EXPECT_EQ(s.image.I16(Region::kOutput, 0, out_field::kDelay), 2);
}

TEST(FieldLocks, EachFunctionLockHoldsItsFields) {
  struct Case {
    int flag;
    Region region;
    int offset;
  } cases[] = {
      {lock::kInputLabel, Region::kInput, 7},          {lock::kInputMute, Region::kInput, in_field::kOn},
      {lock::kInputMatrix, Region::kInput, 31},        {lock::kInputCompAgc, Region::kInput, 47},
      {lock::kInputXover, Region::kInput, 48},         {lock::kInputEq, Region::kInput, 119},
      {lock::kOutputCompLimit, Region::kOutput, 16},   {lock::kOutputCompLimit, Region::kOutput, 31},
      {lock::kOutputEq, Region::kOutput, 111},         {lock::kOutputXover, Region::kOutput, 39},
  };
  for (const Case& c : cases) {
    LockFlags locks;
    // A fresh LockFlags locks nothing. Setting just the one flag locks the field at the given
    // offset, and both output offsets 16 and 31 fall under kOutputCompLimit.
    EXPECT_FALSE(FieldLocked(locks, c.region, c.offset)) << c.flag;
    locks.flags[c.flag] = 1;
    EXPECT_TRUE(FieldLocked(locks, c.region, c.offset)) << c.flag;
  }
}

}  // namespace
}  // namespace zorvan
