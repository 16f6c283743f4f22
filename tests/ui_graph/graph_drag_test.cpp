// Dragging the graph's handles and markers with the mouse: the limits every drag keeps, the throttled
// notification, the cursors and what the function locks take away.
#include <QSignalSpy>

#include "graph_fixture.h"

namespace zorvan::test {
namespace {

// Indices into the input channel's filter list, not filter types: bands 0 to 2 as SetUpInput1 sets
// them, and the crossover's high-pass and low-pass at 8 and 9.
constexpr int kPeak = 0, kLowShelf = 1, kHighShelf = 2, kHp = 8, kLp = 9;

// Cases run in order on the same records, so each drag starts where the previous one left its
// handle.
TEST_F(GraphTest, BandHandleDragsStayInsideTheirRanges) {
  struct Case {
    const char* what;
    int filter;
    int x, y;  // graph coordinates; -1000 means "far outside"
    int freq;  // -1: not checked
    int gain_raw;
  };
  const int w = W(), h = H();
  // The 0 dB line lies a third of the way down the graph.
  const int zero_y = h / 3;
  // Raw gain stops at 600 above and 0 below, and frequency at 20 Hz and 20 kHz. The low shelf
  // cannot rise past 2000 Hz, nor the high shelf fall below it. On its own side the high shelf
  // takes the pointer's frequency.
  const Case cases[] = {
      {"above the top", kPeak, w / 2, -40, -1, 600},
      {"below the bottom", kPeak, w / 2, h + 40, -1, 0},
      {"far left", kPeak, -60, zero_y - 30, 20, -1},
      {"far right", kPeak, w + 60, zero_y - 30, 20000, -1},
      {"low shelf to the right", kLowShelf, w - 5, zero_y - 20, 2000, -1},
      {"low shelf below the split", kLowShelf, w / 3, zero_y - 20, 200, -1},
      {"high shelf to the left", kHighShelf, 5, zero_y - 20, 2000, -1},
      {"high shelf above the split", kHighShelf, w - 2, zero_y - 20, EqAxes{w, h}.FrequencyAt(w - 2), -1},
  };
  for (const auto& c : cases) {
    DragFilter(c.filter, G(c.x, c.y));
    if (c.freq >= 0) {
      EXPECT_EQ(BandI16(c.filter, eq_field::kFreq), c.freq) << c.what;
    }
    if (c.gain_raw >= 0) {
      EXPECT_EQ(BandI16(c.filter, eq_field::kGain), c.gain_raw) << c.what;
    }
    EXPECT_EQ(graph_->CurrentIndex(), c.filter) << c.what << ": stays selected after the drag";
  }
}

TEST_F(GraphTest, PeakingBandDraggedToZeroDbTurnsOffAndBackOn) {
  const int zero_y = H() / 3;
  DragFilter(kPeak, G(W() / 2, zero_y));
  // On the 0 dB line a peaking band turns silent, and its record holds 400, the raw gain of 0 dB.
  EXPECT_TRUE(Filter(kPeak).IsSilent());
  EXPECT_EQ(BandI16(kPeak, eq_field::kGain), 400);
  // Its handle sits on the 0 dB line; dragging it up turns it on again.
  DragFilter(kPeak, G(W() / 2, zero_y - 2 * H() / 12));  // +20 dB
  EXPECT_FALSE(Filter(kPeak).IsSilent());
  EXPECT_EQ(BandI16(kPeak, eq_field::kGain), 600);
}

TEST_F(GraphTest, CrossoverHalvesNeverPassEachOther) {
  struct Case {
    const char* what;
    int filter;
    int x;
    int hp, lp;  // expected record frequencies afterwards
  };
  const int w = W();
  // Starting from 100 Hz and 10000 Hz, each case builds on the last. The high-pass stops at the
  // low-pass's 10000 Hz, and the low-pass stops at the high-pass's 20 Hz. At w / 6 (about 63 Hz on
  // the 20 Hz to 20 kHz log axis) the low-pass stops at the 200 Hz just set.
  const Case cases[] = {
      {"high-pass past the low-pass", kHp, w - 10, 10000, 10000},
      {"high-pass to the left edge", kHp, -30, 20, 10000},
      {"low-pass below the high-pass", kLp, -30, 20, 20},
      {"low-pass to the right edge", kLp, w + 30, 20, 20000},
      {"high-pass into the middle", kHp, w / 3, 200, 20000},
      {"low-pass into the high-pass", kLp, w / 6, 200, 200},
  };
  for (const auto& c : cases) {
    // Subtracting kEqGraphTop turns the handle's control y into the graph y that G adds back.
    DragFilter(c.filter, G(c.x, Filter(c.filter).Handle().Centre().y - kEqGraphTop));
    EXPECT_EQ(XoverI16(xover_field::kLoFreq), c.hp) << c.what;
    EXPECT_EQ(XoverI16(xover_field::kHiFreq), c.lp) << c.what;
  }
  // The high-pass at its left stop is flat.
  DragFilter(kHp, G(-30, 0));
  for (double v : Filter(kHp).Response()) ASSERT_EQ(v, 0.0);
}

TEST_F(GraphTest, BandwidthMarkersKeepTheOctaveRange) {
  struct Case {
    const char* what;
    bool right;
    int to_x;  // control x
    int bw_raw;
  };
  // Markers are in control pixels, so the graph x of 1000 Hz gets kEqGraphLeft added.
  const int centre_x = static_cast<int>(EqAxes{W(), H()}.X(1000)) + kEqGraphLeft;
  // Raw bandwidth runs from 0, with the marker on the centre, to 295 at either far end. 95, the
  // starting one octave, lies at 2000 Hz.
  const Case cases[] = {
      {"right marker far out", true, W() + kEqGraphLeft + 20, 295},
      {"left marker far out", false, 0, 295},
      {"right marker onto the centre", true, centre_x, 0},
      {"left marker onto the centre", false, centre_x, 0},
      {"right marker one octave out", true, static_cast<int>(EqAxes{W(), H()}.X(2000)) + kEqGraphLeft + 1, 95},
  };
  for (const auto& c : cases) {
    // Pick the band by its handle, then grab the marker.
    Move(Q(Filter(kPeak).Handle().Centre()));
    // The marker is read anew in each case, since the previous case's bandwidth moved it.
    const Rect marker = c.right ? Filter(kPeak).RightMarker() : Filter(kPeak).LeftMarker();
    Drag(Q(marker.Centre()), QPoint(c.to_x, marker.Centre().y));
    EXPECT_NEAR(BandI16(kPeak, eq_field::kBandwidth), c.bw_raw, 1) << c.what;
    EXPECT_EQ(BandI16(kPeak, eq_field::kFreq), 1000) << c.what << ": the centre stays";
    EXPECT_EQ(BandI16(kPeak, eq_field::kGain), 460) << c.what;
  }
}

TEST_F(GraphTest, TenDragStepsWithinOnePeriodGiveOneNotification) {
  QSignalSpy spy(graph_.get(), &CFStatic::filterChanged);
  const QPoint from = Q(Filter(kPeak).Handle().Centre());
  Move(from);
  Press(from);
  for (int i = 1; i <= 10; ++i) Move(from + QPoint(3 * i, -i), Qt::LeftButton);
  // qWaitFor spins the event loop, so a notification sent later by a timer still arrives. The
  // three further periods then show that no second one follows.
  ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() >= 1; }, 5000));
  QTest::qWait(3 * CFStatic::kNotifyMs);
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toInt(), kPeak);
  EXPECT_EQ(spy.at(0).at(1).toInt(), CFStatic::kInputView);
  // A later step is told again; the high-pass of an output view carries its own index and side.
  Move(from + QPoint(40, -12), Qt::LeftButton);
  Release(from + QPoint(40, -12));
  ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() >= 2; }, 5000));
  graph_->ShowOutput(1);
  // Output: nine bands, the high-pass is element 9.
  Drag(Q(Model(Region::kOutput, 1).At(9).Handle().Centre()), G(W() / 3, 0));
  ASSERT_TRUE(QTest::qWaitFor([&] { return spy.count() >= 3; }, 5000));
  EXPECT_EQ(spy.at(2).at(0).toInt(), 9);
  EXPECT_EQ(spy.at(2).at(1).toInt(), CFStatic::kOutputView);
}

TEST_F(GraphTest, NoNotificationWithoutOwnerOrChange) {
  QSignalSpy spy(graph_.get(), &CFStatic::filterChanged);
  // Hovering and clicking beside every handle changes nothing.
  Drag(G(W() / 2, 5), G(W() / 2 + 30, 20));
  // The empty-area drag above emits nothing. With the owner now null, even a drag of the peaking
  // band stays unannounced.
  graph_->SetOwner(nullptr);
  DragFilter(kPeak, G(W() / 2, 30));
  QTest::qWait(3 * CFStatic::kNotifyMs);
  EXPECT_EQ(spy.count(), 0);
}

TEST_F(GraphTest, CursorFollowsWhatThePointerIsOver) {
  struct Case {
    const char* what;
    QPoint at;
    Qt::CursorShape shape;
    int current;
  };
  Move(Q(Filter(kPeak).Handle().Centre()));
  // Among these, only the peaking handle gets the four-way cursor. An empty spot keeps a selected
  // band current but drops a selected crossover filter to -1.
  const Case cases[] = {
      {"peaking handle", Q(Filter(kPeak).Handle().Centre()), Qt::SizeAllCursor, kPeak},
      {"its right marker", Q(Filter(kPeak).RightMarker().Centre()), Qt::SizeHorCursor, kPeak},
      {"empty graph keeps the band", G(W() / 2, 2), Qt::ArrowCursor, kPeak},
      {"shelf handle", Q(Filter(kLowShelf).Handle().Centre()), Qt::SizeHorCursor, kLowShelf},
      {"high-pass handle", Q(Filter(kHp).Handle().Centre()), Qt::SizeHorCursor, kHp},
      {"leaving the crossover drops it", G(W() / 2, 2), Qt::ArrowCursor, -1},
  };
  for (const auto& c : cases) {
    Move(c.at);
    EXPECT_EQ(graph_->cursor().shape(), c.shape) << c.what;
    EXPECT_EQ(graph_->CurrentIndex(), c.current) << c.what;
  }
}

TEST_F(GraphTest, LocksTakeTheirFiltersAwayFromPointerAndCurve) {
  struct Case {
    bool eq, xover;
  };
  for (const Case c : {Case{true, false}, Case{false, true}, Case{true, true}}) {
    // Each pass restores input 1 and rebuilds its model, undoing the previous pass's drags.
    SetUpInput1(state_);
    models_.Rebuild(Region::kInput, 0);
    state_.locks.flags[12] = c.eq;      // input equaliser
    state_.locks.flags[13] = c.xover;   // input crossover
    state_.locks.flags[23] = !c.eq;     // the output locks never matter in an input view
    graph_->ShowInput(0);
    // When locked, the equaliser keeps gain 460 and the crossover keeps its high-pass at 100 Hz.
    // When unlocked, these drags set 600 and 200 Hz.
    DragFilter(kPeak, G(W() / 2, 5));
    EXPECT_EQ(BandI16(kPeak, eq_field::kGain), c.eq ? 460 : 600) << c.eq;
    DragFilter(kHp, G(W() / 3, 0));
    EXPECT_EQ(XoverI16(xover_field::kLoFreq), c.xover ? 100 : 200) << c.xover;
    // A locked kind is left out of the curve: at 1 kHz only the band lifts it.
    graph_->Redraw(-1);
    const size_t k = static_cast<size_t>(NearestGridIndex(1000));
    const double y1k = Model().Composite()[k].y;
    // This is the crossover's own value at 1 kHz, or the 0 dB line when the crossover is locked,
    // in control pixels like Composite. An unlocked peaking band lifts the curve more than 5 px
    // above it, a smaller y being higher.
    const double crossover_only =
        EqAxes{W(), H()}.Y(c.xover ? 0 : Filter(kHp).Response()[k] + Filter(kLp).Response()[k]) + kEqGraphTop;
    if (c.eq)
      EXPECT_NEAR(y1k, crossover_only, 1e-9);
    else
      EXPECT_LT(y1k, crossover_only - 5);
  }
  state_.locks = {};
}

TEST_F(GraphTest, AFilterLockedWhileSelectedLetsGo) {
  for (const int picked : {kHp, kPeak}) {
    Move(Q(Filter(picked).Handle().Centre()));
    ASSERT_EQ(graph_->CurrentIndex(), picked);
    // The lock goes on while the filter is current: flag 13 covers the crossover and 12 the
    // equaliser.
    state_.locks.flags[picked == kHp ? 13 : 12] = 1;
    graph_->Redraw(-1);
    const int other = picked == kHp ? kLowShelf : kLp;
    DragFilter(other, Q(Filter(other).Handle().Centre()) + QPoint(40, 0));
    EXPECT_EQ(graph_->CurrentIndex(), other) << picked;
    // Dragging the locked handle neither picks the filter nor, as the checks after the loop show,
    // moves it.
    DragFilter(picked, Q(Filter(picked).Handle().Centre()) + QPoint(40, 0));
    EXPECT_NE(graph_->CurrentIndex(), picked) << picked << ": the locked one is not picked again";
    state_.locks = {};
  }
  // The unlocked low shelf and low-pass were moved off their starts of 200 Hz and 10000 Hz.
  EXPECT_EQ(XoverI16(xover_field::kLoFreq), 100);
  EXPECT_EQ(BandI16(kPeak, eq_field::kFreq), 1000);
  EXPECT_NE(BandI16(kLowShelf, eq_field::kFreq), 200);
  EXPECT_NE(XoverI16(xover_field::kHiFreq), 10000);
}

TEST_F(GraphTest, PointerIsIgnoredInTheOverviewAndWhileTransferring) {
  // Without ShowInput, an owner or a show-flags query, the fresh graph stays in the overview.
  auto fresh = std::make_unique<CFStatic>(state_, models_);
  fresh->resize(layout::GraphArea().size());
  fresh->InitLayout();
  // Swapping makes the fixture's helpers drive the fresh graph; the old one is destroyed with
  // `fresh` at the end of the test.
  std::swap(fresh, graph_);
  ASSERT_EQ(graph_->View(), CFStatic::kOverview);
  DragFilter(kPeak, G(W() / 2, 5));
  EXPECT_EQ(BandI16(kPeak, eq_field::kGain), 460);
  EXPECT_EQ(graph_->CurrentIndex(), -1);

  graph_->ShowInput(0);
  busy_ = true;
  // The fresh graph lacks the fixture's busy query. While the query answers true, drags are
  // ignored.
  graph_->SetBusyQuery([this] { return busy_; });
  DragFilter(kPeak, G(W() / 2, 5));
  EXPECT_EQ(BandI16(kPeak, eq_field::kGain), 460);
  busy_ = false;
  DragFilter(kPeak, G(W() / 2, 5));
  EXPECT_EQ(BandI16(kPeak, eq_field::kGain), 600);
}

TEST_F(GraphTest, BypassFlattensTheBandsAndRestoreBringsThemBack) {
  const double zero = EqAxes{W(), H()}.Y(0) + kEqGraphTop;
  const Point before = Filter(kPeak).Handle().Centre();
  // Bypass writes raw 400 (0 dB) into the records and lays the curve on the 0 dB line. Restoring
  // writes 460 back and returns the handle to exactly its old place.
  Model().SetBypassAll(1);
  graph_->Redraw(-1);
  EXPECT_EQ(BandI16(kPeak, eq_field::kGain), 400);
  EXPECT_NEAR(Model().Composite()[static_cast<size_t>(NearestGridIndex(1000))].y, zero, 0.5);
  EXPECT_GT(Filter(kPeak).Handle().Centre().y, before.y) << "the handle drops to 0 dB";
  Model().SetBypassAll(0);
  graph_->Redraw(-1);
  EXPECT_EQ(BandI16(kPeak, eq_field::kGain), 460);
  EXPECT_EQ(Filter(kPeak).Handle().Centre(), before);

  // Dragging a bypassed band brings it back with the dragged gain.
  Model().SetBypassAll(1);
  DragFilter(kPeak, G(W() / 2, 5));
  EXPECT_FALSE(Filter(kPeak).IsSilent());
  EXPECT_EQ(BandI16(kPeak, eq_field::kGain), 600);
  EXPECT_TRUE(Filter(kLowShelf).IsSilent()) << "the other bands stay bypassed";
}

}  // namespace
}  // namespace zorvan::test
