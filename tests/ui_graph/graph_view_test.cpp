// What the graph draws: each channel's curve in its own colour, the curves of the channels whose show
// buttons are on, the handle texts the locks leave, and the selected filter's outline, markers and label.
#include "graph_fixture.h"

namespace zorvan::test {
namespace {

QColor Colour(Rgb c) { return QColor(c.r, c.g, c.b); }

// Input 1 band 0: +6 dB at 1 kHz; a point of the view image between its curve and 0 dB, off the grid.
QPoint BetweenCurveAndZero(int w, int h) {
  const EqAxes axes{w, h};
  return {static_cast<int>(axes.X(1100)), static_cast<int>(axes.Y(2.5))};
}

TEST_F(GraphTest, EachChannelDrawsItsCurveInItsOwnColour) {
  struct Case {
    Region region;
    int channel;
  };
  const EqAxes axes{W(), H()};
  // All bands of the defaults are flat: the curve runs along 0 dB. 110 Hz is clear of handles and grid.
  const int x = static_cast<int>(axes.X(110));
  const int y = static_cast<int>(axes.Y(0));
  for (const Case c : {Case{Region::kInput, 2}, Case{Region::kInput, 7}, Case{Region::kOutput, 0},
                       Case{Region::kOutput, 5}}) {
    c.region == Region::kInput ? graph_->ShowInput(c.channel) : graph_->ShowOutput(c.channel);
    EXPECT_TRUE(ColourNear(graph_->ViewImage(), x, y, Colour(ChannelCurveColour(c.region, c.channel)), 1))
        << c.channel;
  }
  // Input 3 draws its curve in (2, 123, 192).
  EXPECT_EQ(ChannelCurveColour(Region::kInput, 2), (Rgb{2, 123, 192}));
}

TEST_F(GraphTest, ShowButtonsAddOtherChannelsCurves) {
  // Output 2 with a +12 dB peak at 1 kHz.
  {
    std::scoped_lock<std::recursive_mutex> g(state_.image_lock);
    const int at = out_field::kEq;
    state_.image.SetI16(Region::kOutput, 1, at + eq_field::kFreq, 1000);
    state_.image.SetI16(Region::kOutput, 1, at + eq_field::kGain, 520);
    state_.image.SetU8(Region::kOutput, 1, at + eq_field::kType, kPeaking);
    models_.Rebuild(Region::kOutput, 1);
  }
  const EqAxes axes{W(), H()};
  const int peak = NearestGridIndex(1000);
  const QColor green = Colour(ChannelCurveColour(Region::kOutput, 1));
  auto drawn = [&] {
    CKTVEQ& out2 = Model(Region::kOutput, 1);
    out2.SumCurve(false, false);
    const PointF pt = out2.Composite()[static_cast<size_t>(peak)];
    return ColourNear(graph_->ViewImage(), static_cast<int>(pt.x) - kEqGraphLeft,
                      static_cast<int>(pt.y) - kEqGraphTop, green);
  };
  graph_->Redraw(-1);
  EXPECT_FALSE(drawn());
  show_out_[1] = true;
  graph_->Redraw(-1);
  EXPECT_TRUE(drawn()) << "in the channel view";

  // The overview: only flagged curves, in a white frame.
  auto overview = std::make_unique<CFStatic>(state_, models_);
  overview->resize(layout::GraphArea().size());
  overview->SetShowFlags([this](Region r, int ch) { return (r == Region::kInput ? show_in_ : show_out_)[ch]; });
  overview->InitLayout();
  std::swap(overview, graph_);
  EXPECT_TRUE(drawn()) << "in the overview";
  EXPECT_EQ(graph_->ViewImage().pixelColor(0, H() / 2), QColor(Qt::white));
  EXPECT_FALSE(ColourNear(graph_->ViewImage(), static_cast<int>(axes.X(1000)), static_cast<int>(axes.Y(6)),
                          Colour(ChannelCurveColour(Region::kInput, 0)), 3))
      << "input 1 is not flagged";
}

TEST_F(GraphTest, LocksHideTheirHandleTexts) {
  struct Case {
    bool eq, xover;
  };
  for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true}}) {
    state_.locks.flags[12] = c.eq;
    state_.locks.flags[13] = c.xover;
    graph_->Redraw(-1);
    EXPECT_EQ(WhitePixels(graph_->ViewImage(), graph_->GraphRect(), Filter(0).Handle()) > 0, !c.eq) << c.eq;
    EXPECT_EQ(WhitePixels(graph_->ViewImage(), graph_->GraphRect(), Filter(8).Handle()) > 0, !c.xover) << c.xover;
  }
  state_.locks = {};
}

TEST_F(GraphTest, TextOfAHandleAtTheRightEdgeIsLeftAligned) {
  {
    std::scoped_lock<std::recursive_mutex> g(state_.image_lock);
    state_.image.SetI16(Region::kInput, 0, in_field::kEq + kBlockSize * 2 + eq_field::kFreq, 20000);
    models_.Rebuild(Region::kInput, 0);
  }
  graph_->Redraw(-1);
  const Rect h = Filter(2).Handle();
  ASSERT_GE(h.right, graph_->GraphRect().left() + W()) << "touches the right edge";
  const Rect left_part{h.left, h.top, h.left + 6, h.bottom};
  EXPECT_GT(WhitePixels(graph_->ViewImage(), graph_->GraphRect(), left_part), 0);
}

TEST_F(GraphTest, SelectedBandShowsOutlineMarkersAndLabel) {
  const QPoint inside = BetweenCurveAndZero(W(), H());
  const QColor fill(68, 86, 98);
  graph_->Redraw(-1);
  EXPECT_NE(graph_->ViewImage().pixelColor(inside), fill) << "nothing selected yet";
  EXPECT_EQ(WhitePixels(graph_->ViewImage(), graph_->GraphRect(), Filter(0).LabelRect()), 0);

  Move(Q(Filter(0).Handle().Centre()));
  const QImage& view = graph_->ViewImage();
  EXPECT_EQ(view.pixelColor(inside), fill);
  const Rect m = Filter(0).RightMarker();
  EXPECT_EQ(view.pixelColor(m.left - kEqGraphLeft, m.Centre().y - kEqGraphTop),
            Colour(ChannelMarkerColour(Region::kInput, 0)));
  EXPECT_GT(WhitePixels(view, graph_->GraphRect(), Filter(0).LabelRect()), 20);

  // A panel's highlight selects another filter's outline; the current band keeps its markers.
  graph_->Redraw(1);
  EXPECT_NE(graph_->ViewImage().pixelColor(inside), fill);
  EXPECT_EQ(graph_->ViewImage().pixelColor(m.left - kEqGraphLeft, m.Centre().y - kEqGraphTop),
            Colour(ChannelMarkerColour(Region::kInput, 0)));
}

TEST_F(GraphTest, PaintShowsAxisTextsAroundTheView) {
  const QImage shot = graph_->grab().toImage();
  ASSERT_EQ(shot.size(), layout::GraphArea().size());
  // Frame, and some axis text in the left margin and below the graph.
  EXPECT_EQ(shot.pixelColor(0, shot.height() / 2), QColor(100, 100, 100));
  auto grey_in = [&](QRect r) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        if (shot.pixelColor(x, y).red() > 40) ++n;
    return n;
  };
  EXPECT_GT(grey_in(QRect(3, 3, 28, H())), 30);
  EXPECT_GT(grey_in(QRect(kEqGraphLeft, kEqGraphTop + H() + 2, W(), 15)), 30);
}

}  // namespace
}  // namespace zorvan::test
