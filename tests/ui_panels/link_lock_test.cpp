// The link rule over a link group, the function locks, and the dynamics graphs' drags.
#include "panel_fixture.h"

namespace zorvan::test {
namespace {

TEST_F(PanelTest, EditsReachEveryInputOfTheLinkGroupOnly) {
  struct Case {
    const char* name;
    std::function<void(PanelTest&)> edit;
    int offset;
    int length;
  };
  // band1 is the offset of the second EQ block: blocks follow in_field::kEq one after another,
  // each kBlockSize bytes long.
  const int band1 = in_field::kEq + kBlockSize;  // band 2
  const Case cases[] = {
      {"delay", [](PanelTest& t) { TypeInto(t.In<NumEdit>(4404), "7"); }, in_field::kDelay, 2},
      {"gate", [](PanelTest& t) { SpinClick(t.In<NumSpinButton>(4401), +1); }, in_field::kNoiseGate, 1},
      {"feedback", [](PanelTest& t) { Choose(t.In<QComboBox>(4403), 1); }, in_field::kFeedback, 1},
      {"polarity", [](PanelTest& t) { ClickWidget(t.In(1766)); }, in_field::kPolarity, 1},
      {"band gain", [](PanelTest& t) { TypeInto(t.In<NumEdit>(4321), "-9"); }, band1 + eq_field::kGain, 2},
      {"band type", [](PanelTest& t) { Choose(t.In<QComboBox>(4371), kHighShelf); }, band1 + eq_field::kType, 1},
      {"AGC ratio", [](PanelTest& t) { SpinClick(t.In<NumSpinButton>(1875), +1); }, in_field::kAgcRatio, 1},
      {"comp release", [](PanelTest& t) { TypeInto(t.In<NumEdit>(4423), "700"); }, in_field::kCompRelease, 2},
  };
  // Group only writes link bytes into the image and does not refresh anything. The SetRecord that
  // follows ends with RefreshFromImage, so the console also sees the link before the strip opens.
  Group(Region::kInput, {1, 4}, 5);
  SetRecord(Region::kInput, 4, [](uint8_t* r) {
    // Strip 4 starts with a band-2 frequency different from strip 1's. The final frequency check
    // therefore shows the type change worked on strip 4's own value and did not copy strip 1's.
    PutI16(r + in_field::kEq + kBlockSize + eq_field::kFreq, 500);  // band 2 of input 5, below 2000 Hz
  });
  Open(Region::kInput, 1);
  // Each case makes exactly one edit through a control of strip 1. It then compares the edited
  // field of strip 4 byte by byte with strip 1, for length bytes: 2 for 16-bit fields, 1 for byte
  // fields. This compares both halves of a 16-bit value without depending on byte order.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The snapshot is taken afresh before each edit, so the check on strip 2, which is outside the
    // group, only catches a change made by this case. Only the field's first byte is compared.
    const uint8_t untouched = U8(Region::kInput, 2, c.offset);
    c.edit(*this);
    for (int k = 0; k < c.length; ++k)
      EXPECT_EQ(U8(Region::kInput, 4, c.offset + k), U8(Region::kInput, 1, c.offset + k));
    EXPECT_EQ(U8(Region::kInput, 2, c.offset), untouched);
  }
  // The linked band became a high shelf at its own frequency, raised to 2000 Hz.
  EXPECT_EQ(I16(Region::kInput, 4, in_field::kEq + kBlockSize + eq_field::kFreq), 2000);
  // The first EQ block of strip 4 still holds its type, so the band-type edit reached band 2 only
  // and not the block before it.
  EXPECT_EQ(U8(Region::kInput, 4, in_field::kEq + eq_field::kType), kPeaking);
}

// Strips 1 and 4 share group 2. A drag on strip 1's panel fader must reach both records, both
// strip faders and the panel spin. Typing into a strip field found on the whole dialog must move
// the panel spin and fader back.
TEST_F(PanelTest, PanelGainFollowsStripsOfTheGroupAndBack) {
  Group(Region::kInput, {1, 4}, 2);
  // Group writes only the image, so RefreshFromImage is what lets the console apply the link
  // before the panel is opened.
  dlg_->RefreshFromImage();
  Open(Region::kInput, 1);
  auto* fader = In<BitmapSlider>(1767);
  // The press lands 4 px right of the fader's horizontal centre, at the knob's own height, so it
  // grabs the knob. The move then goes 20 px up with the button held.
  const QPoint start(fader->width() / 2 + 4, fader->KnobCentre());
  QTest::mousePress(fader, Qt::LeftButton, {}, start);
  // Move sends the event straight to the fader with the left button in the held state, between the
  // press and the release, so the slider sees a drag rather than a hover.
  Move(fader, start + QPoint(0, -20), Qt::LeftButton);
  QTest::mouseRelease(fader, Qt::LeftButton, {}, start + QPoint(0, -20));
  const int v = fader->GetPos();
  // This stops the test if the drag did not take the fader above 300, before the equalities
  // compare against that value.
  ASSERT_GT(v, 300);
  EXPECT_EQ(I16(Region::kInput, 1, in_field::kGain), v);
  EXPECT_EQ(I16(Region::kInput, 4, in_field::kGain), v);
  // The two strip faders are looked up on the whole dialog by object name, not through In, because
  // they are not searched for inside the input panel.
  EXPECT_EQ(dlg_->findChild<BitmapSlider*>("4041")->GetPos(), v);
  EXPECT_EQ(dlg_->findChild<BitmapSlider*>("4044")->GetPos(), v);
  EXPECT_EQ(In<NumSpinButton>(4438)->GetPos(), v);
  // The strip's field moves the panel.
  TypeInto(dlg_->findChild<NumEdit*>("4051"), "-6");
  // Typing -6 and committing with Enter shows as position 240 on both the panel spin and the panel
  // fader.
  EXPECT_EQ(In<NumSpinButton>(4438)->GetPos(), 240);
  EXPECT_EQ(In<BitmapSlider>(1767)->GetPos(), 240);
}

// These are the ways a locked control shows itself. A spin shows "Lock" in its buddy and is
// disabled. A widget can be hidden, or just disabled. A list shows "Lock" as its current text and
// is disabled.
enum class Shows { kSpinLocked, kHidden, kDisabled, kListLocked };

// Each case sets one entry of locks.flags, applies the locks and expects the control to look
// locked. It then clears the entry, applies again and expects the control to look unlocked.
TEST_F(PanelTest, FunctionLocksTakeTheirGroups) {
  struct Case {
    int flag;
    Region side;
    int control;
    Shows shows;
  };
  const Case cases[] = {
      {2, Region::kInput, 4407, Shows::kSpinLocked},   {2, Region::kInput, 4409, Shows::kSpinLocked},
      {3, Region::kInput, 4438, Shows::kSpinLocked},   {3, Region::kInput, 1767, Shows::kHidden},
      {4, Region::kInput, 1766, Shows::kDisabled},     {4, Region::kInput, 1799, Shows::kHidden},
      {8, Region::kInput, 4401, Shows::kSpinLocked},   {9, Region::kInput, 4403, Shows::kListLocked},
      {11, Region::kInput, 4424, Shows::kSpinLocked},  {11, Region::kInput, 1875, Shows::kSpinLocked},
      {12, Region::kInput, 4330, Shows::kSpinLocked},  {12, Region::kInput, 4377, Shows::kListLocked},
      {12, Region::kInput, 4870, Shows::kHidden},      {12, Region::kInput, 4397, Shows::kHidden},
      {12, Region::kInput, 1093, Shows::kHidden},      {13, Region::kInput, 4412, Shows::kSpinLocked},
      {13, Region::kInput, 4414, Shows::kHidden},      {18, Region::kOutput, 4213, Shows::kSpinLocked},
      {19, Region::kOutput, 4277, Shows::kSpinLocked}, {19, Region::kOutput, 1325, Shows::kHidden},
      {20, Region::kOutput, 1757, Shows::kDisabled},   {20, Region::kOutput, 1800, Shows::kHidden},
      {22, Region::kOutput, 4264, Shows::kSpinLocked}, {22, Region::kOutput, 4273, Shows::kSpinLocked},
      {23, Region::kOutput, 4178, Shows::kSpinLocked}, {23, Region::kOutput, 4248, Shows::kListLocked},
      {23, Region::kOutput, 4868, Shows::kHidden},     {24, Region::kOutput, 4223, Shows::kSpinLocked},
      {24, Region::kOutput, 4220, Shows::kHidden},     {24, Region::kOutput, 4231, Shows::kHidden},
  };
  // This gives the block at index 7 of input strip 0 a low-shelf type. The last check expects list
  // 4377 to show this type again once its lock is released, instead of the lock text.
  SetRecord(Region::kInput, 0, [](uint8_t* r) { r[in_field::kEq + 7 * kBlockSize + eq_field::kType] = kLowShelf; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.control);
    // Each case opens strip 0 of its own side, so input and output cases can be mixed in one
    // table.
    Open(c.side, 0);
    QWidget* w = Find(c.side, c.control);
    // The same predicate is evaluated after locking and after releasing. The casts are unchecked,
    // so each Shows value in the table must match the real widget class of its control.
    const auto locked = [&] {
      switch (c.shows) {
        case Shows::kSpinLocked:
          return static_cast<NumSpinButton*>(w)->Buddy()->text() == "Lock" && !w->isEnabled();
        case Shows::kHidden:
          // isVisible only means something while the dialog is shown; Open's ShowAndActivate
          // provides that.
          return !w->isVisible();
        case Shows::kDisabled:
          return !w->isEnabled();
        case Shows::kListLocked:
          return static_cast<QComboBox*>(w)->currentText() == "Lock" && !w->isEnabled();
      }
      // This return is reached by no enumerator; it gives every path through the lambda a return
      // value.
      return false;
    };
    // Writing the flag alone changes nothing on screen. ApplyFunctionLocks must run after each
    // change for the controls to follow.
    app_->state().locks.flags[c.flag] = 1;
    dlg_->ApplyFunctionLocks();
    EXPECT_TRUE(locked());
    app_->state().locks.flags[c.flag] = 0;
    dlg_->ApplyFunctionLocks();
    EXPECT_FALSE(locked());
  }
  // Released, the type list shows the band's type again.
  EXPECT_EQ(In<QComboBox>(4377)->currentText(), "Lo-Shelf");
}

// This scans every pixel row by row and counts those that match satisfies. It returns 0 for an
// empty image.
int CountPixels(const QImage& image, const std::function<bool(QColor)>& match) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) n += match(image.pixelColor(x, y)) ? 1 : 0;
  return n;
}

TEST_F(PanelTest, LockedGraphDrawsOnlyTheRedLineAndTakesNoDrag) {
  Open(Region::kInput, 0);
  auto* graph = In<DynamicsView>(2049);
  // The red test takes ranges so that antialiased edges still count, while the handle green must
  // match exactly.
  const auto red = [](QColor c) { return c.red() > 200 && c.green() < 60 && c.blue() < 60; };
  const auto handle_green = [](QColor c) { return c == QColor(0, 255, 0); };
  EXPECT_GT(CountPixels(graph->grab().toImage(), handle_green), 0);
  EXPECT_EQ(CountPixels(graph->grab().toImage(), red), 0);

  app_->state().locks.flags[lock::kInputCompAgc] = 1;
  dlg_->ApplyFunctionLocks();
  const QImage locked = graph->grab().toImage();
  // More than 50 red pixels means a line was drawn, not a stray pixel. Zero green pixels means no
  // handle is drawn any more.
  EXPECT_GT(CountPixels(locked, red), 50);
  EXPECT_EQ(CountPixels(locked, handle_green), 0);
  // The box is read after locking, from the curve the graph currently uses. The hover 3 px inside
  // its top-left corner must then leave no hot handle.
  const Rect box = graph->CurrentCurve().handles[0].box;
  Move(graph, QPoint(box.left + 3, box.top + 3), Qt::NoButton);
  EXPECT_EQ(graph->Hot(), DynHandle::kNone);
}

// The ratio a pointer height gives, as the graph's reference point and distance define it.
int RawRatio(double ref_y, double top, int y) {
  // At or below the reference height the distance is clamped to 1, so the division never uses zero
  // or a negative value. Example: ref_y 200, top 20, y 110 gives d 90 and 180 / 90 * 10 - 9 = 11.
  // At y = top the result is 1.
  const double d = ref_y - y > 0 ? ref_y - y : 1;
  // The cast truncates toward zero, so a height giving 12.7 yields 12.
  return static_cast<int>((ref_y - top) / d * 10 - 9);
}

// Output strips 2 and 5 share group 4. Each case finds a height whose raw ratio falls in the
// range, drags the ratio handle there, and expects the snapped value in both records and on spin
// 1877. For example, a raw 13 is stored as 16 and a raw 20 as 26.
TEST_F(PanelTest, DraggedRatiosSnapAndReachSpinAndLinkGroup) {
  struct Case {
    int raw_lo, raw_hi;  // the raw ratio the pointer height gives
    int stored;
  };
  // Raw ratios rise ever faster as the pointer nears the reference height, so one pixel can skip
  // many values. The last case therefore accepts a range from 200 to 400, which is stored as 191.
  const Case cases[] = {{13, 13, 16}, {20, 20, 26}, {200, 400, 191}};
  Group(Region::kOutput, {2, 5}, 4);
  // The limiter below the top keeps its handle apart from the ratio's.
  SetRecord(Region::kOutput, 2, [](uint8_t* r) {
    PutI16(r + out_field::kCompLevel, 0);
    PutI16(r + out_field::kLimThreshold, 400);
    // A ratio of 1 gives the ratio handle a known starting point before the first drag.
    r[out_field::kCompRatio] = 1;
  });
  Open(Region::kOutput, 2);
  auto* graph = Out<DynamicsView>(1871);
  const DynamicsGeometry& g = graph->Geometry();
  const double ref = g.Diagonal(0).y;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw_lo);
    const auto wanted = [&](int y) {
      const int raw = RawRatio(ref, g.Plot().top, y);
      return raw >= c.raw_lo && raw <= c.raw_hi;
    };
    int y = g.Plot().top;
    while (y < g.Plot().bottom && !wanted(y)) ++y;
    ASSERT_TRUE(wanted(y));
    DragHandle(graph, DynHandle::kCompRatio, y);
    EXPECT_EQ(U8(Region::kOutput, 2, out_field::kCompRatio), c.stored);
    EXPECT_EQ(U8(Region::kOutput, 5, out_field::kCompRatio), c.stored);
    EXPECT_EQ(Out<NumSpinButton>(1877)->GetPos(), c.stored);
  }
}

// On input strips 0 and 3 (group 1), dragging the AGC threshold to the top stops at the target,
// 600. Dragging the compressor level to the bottom stops at 100 in both records. On output strip
// 0, the compressor level stops at the limiter threshold, 300, and the limiter stops at the
// compressor level, 100.
TEST_F(PanelTest, DraggedLevelsKeepTheirConstraints) {
  Group(Region::kInput, {0, 3}, 1);
  SetRecord(Region::kInput, 0, [](uint8_t* r) {
    PutI16(r + in_field::kAgcThreshold, 300);
    PutI16(r + in_field::kAgcTarget, 600);
    PutI16(r + in_field::kCompLevel, 300);  // 800 on the AGC scale
    r[in_field::kAgcRatio] = 11;            // 1:2, so the ratio handle sits apart from the threshold
  });
  Open(Region::kInput, 0);
  auto* agc = In<DynamicsView>(2049);
  const Rect plot = agc->Geometry().Plot();
  // Threshold up to the top stops at the target; the compressor level down to the bottom stops at target - 500.
  DragHandle(agc, DynHandle::kThreshold, plot.top);
  EXPECT_EQ(I16(Region::kInput, 0, in_field::kAgcThreshold), 600);
  EXPECT_EQ(In<NumSpinButton>(2048)->GetPos(), 600);
  DragHandle(agc, DynHandle::kCompLevel, plot.bottom);
  EXPECT_EQ(I16(Region::kInput, 0, in_field::kCompLevel), 100);
  EXPECT_EQ(I16(Region::kInput, 3, in_field::kCompLevel), 100);
  EXPECT_EQ(In<NumEdit>(4420)->text(), "-20.0");

  // The output record is rewritten before each output drag, so the limiter drag starts from 100
  // and 300 and not from what the compressor drag left.
  const auto output = [this] {
    SetRecord(Region::kOutput, 0, [](uint8_t* r) {
      PutI16(r + out_field::kCompLevel, 100);
      PutI16(r + out_field::kLimThreshold, 300);
    });
  };
  output();
  Open(Region::kOutput, 0);
  auto* lim = Out<DynamicsView>(1871);
  DragHandle(lim, DynHandle::kCompLevel, lim->Geometry().Plot().top);
  EXPECT_EQ(I16(Region::kOutput, 0, out_field::kCompLevel), 300);
  EXPECT_EQ(Out<NumSpinButton>(4264)->GetPos(), 300);
  output();
  DragHandle(lim, DynHandle::kLimiter, lim->Geometry().Plot().bottom);
  EXPECT_EQ(I16(Region::kOutput, 0, out_field::kLimThreshold), 100);
  EXPECT_EQ(Out<NumEdit>(4270)->text(), "-20.0");
}

}  // namespace
}  // namespace zorvan::test

namespace zorvan::test {
namespace {

// Input strips 0 and 6 share group 0. Values written straight into strip 0's record and models
// must reach the fields and, through RefreshFilter, strip 6's record and model. Index 1 is the
// second EQ band and index 8 the crossover.
TEST_F(PanelTest, GraphHandleDragsReachFieldsAndTheLinkGroup) {
  Group(Region::kInput, {0, 6}, 0);
  dlg_->RefreshFromImage();
  Open(Region::kInput, 0);
  auto* panel = dynamic_cast<ConsolePanel*>(Panel(Region::kInput));
  ASSERT_NE(panel, nullptr);
  const int band1 = in_field::kEq + kBlockSize;
  // The response graph writes the record itself, then the console forwards the filter index.
  {
    // This is the same recursive mutex SetRecord takes. It is held across both the record writes
    // and the model attachments.
    std::scoped_lock<std::recursive_mutex> lock(app_->state().image_lock);
    uint8_t* r = app_->state().image.Record(Region::kInput, 0);
    PutI16(r + band1 + eq_field::kFreq, 1234);
    PutI16(r + band1 + eq_field::kGain, 460);
    PutI16(r + in_field::kCrossover + xover_field::kLoFreq, 150);
    // Band 1 of strip 0's model is attached to the record's second EQ block, and its high-pass
    // filter to the crossover bytes.
    app_->models().Model(Region::kInput, 0).At(1).AttachBand(r + band1);
    app_->models().Model(Region::kInput, 0).HighPassFilter().AttachCrossover(r + in_field::kCrossover);
  }
  panel->RefreshFilter(1);
  EXPECT_EQ(In<NumEdit>(4291)->text(), "1234");
  EXPECT_EQ(In<NumEdit>(4321)->text(), "6.0");
  EXPECT_EQ(In<BitmapSlider>(4871)->GetPos(), 460);
  EXPECT_EQ(In<BitButton>(4391)->GetCheck(), 0);
  EXPECT_EQ(I16(Region::kInput, 6, band1 + eq_field::kFreq), 1234);
  EXPECT_EQ(I16(Region::kInput, 6, band1 + eq_field::kGain), 460);
  // Strip 6's band 1 model no longer reports IsSilent once the linked values arrive.
  EXPECT_FALSE(app_->models().Model(Region::kInput, 6).At(1).IsSilent());

  panel->RefreshFilter(8);
  EXPECT_EQ(In<NumEdit>(4410)->text(), "150");
  EXPECT_EQ(I16(Region::kInput, 6, in_field::kCrossover + xover_field::kLoFreq), 150);
  EXPECT_EQ(app_->models().Model(Region::kInput, 6).HighPassFilter().GetFrequency(), 150);
}

// EQ and feedback locks are on while a load changes block 4's type and the feedback byte. Both
// lists keep showing "Lock", then show the loaded values once released. List 4374 holds three
// entries after release.
TEST_F(PanelTest, LockedListsShowWhatWasLoadedMeanwhileOnceUnlocked) {
  Open(Region::kInput, 0);
  app_->state().locks.flags[lock::kInputEq] = 1;
  app_->state().locks.flags[lock::kInputFeedback] = 1;
  dlg_->ApplyFunctionLocks();
  SetRecord(Region::kInput, 0, [](uint8_t* r) {
    r[in_field::kEq + 4 * kBlockSize + eq_field::kType] = kHighShelf;
    r[in_field::kFeedback] = 7;
  });
  EXPECT_EQ(In<QComboBox>(4374)->currentText(), "Lock");
  EXPECT_EQ(In<QComboBox>(4403)->currentText(), "Lock");
  app_->state().locks.flags[lock::kInputEq] = 0;
  app_->state().locks.flags[lock::kInputFeedback] = 0;
  dlg_->ApplyFunctionLocks();
  EXPECT_EQ(In<QComboBox>(4374)->currentText(), "Hi-Shelf");
  EXPECT_EQ(In<QComboBox>(4403)->currentText(), "Level 2");
  EXPECT_EQ(In<QComboBox>(4374)->count(), 3);
}

TEST_F(PanelTest, KeysAndClicksThePanelKeepsToItself) {
  Open(Region::kInput, 0);
  // The polarity byte is recorded before the clicks: the blocked click must leave it unchanged,
  // and the later click must change it.
  const uint8_t polarity = U8(Region::kInput, 0, in_field::kPolarity);
  // No click gets through while a bulk transfer runs.
  transfer_.shown = true;
  ClickWidget(In(1766));
  EXPECT_EQ(U8(Region::kInput, 0, in_field::kPolarity), polarity);
  transfer_.shown = false;
  ClickWidget(In(1766));
  EXPECT_NE(U8(Region::kInput, 0, in_field::kPolarity), polarity);

  // Tab commits the field and moves the focus on within the panel, as Enter and a click elsewhere do.
  auto* gate = In<NumEdit>(4400);
  QTest::mouseClick(gate, Qt::LeftButton);
  gate->selectAll();
  QTest::keyClicks(gate, "-60");
  QTest::keyClick(gate, Qt::Key_Tab);
  // After Tab the field has lost focus, yet the focus widget is still inside the input panel, and
  // the typed -60 is stored as 60.
  EXPECT_FALSE(gate->hasFocus());
  EXPECT_TRUE(Panel(Region::kInput)->isAncestorOf(QApplication::focusWidget()));
  EXPECT_EQ(U8(Region::kInput, 0, in_field::kNoiseGate), 60);
  // Escape commits the field by taking the focus to the panel.
  QTest::mouseClick(gate, Qt::LeftButton);
  gate->selectAll();
  QTest::keyClicks(gate, "-50");
  QTest::keyClick(gate, Qt::Key_Escape);
  EXPECT_TRUE(Panel(Region::kInput)->hasFocus());
  EXPECT_EQ(U8(Region::kInput, 0, in_field::kNoiseGate), 70);
  // The dialog is still shown, so the Escape that committed the field did not close it.
  EXPECT_TRUE(dlg_->isVisible());
}

}  // namespace
}  // namespace zorvan::test
