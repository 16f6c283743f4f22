// The graph inside the console against the simulated device: a drag reaches the device through the send
// engine, the panel of the shown side hears which filter changed, and a strip's show button adds its curve.
#include "console_fixture.h"
#include "graph_fixture.h"
#include "ui/app/console_windows.h"

namespace zorvan::test {
namespace {

class RecordingPanel : public ConsolePanel {
 public:
  QWidget* widget() override { return &w; }
  void RefreshFilter(int band) override { refreshed.push_back(band); }
  QWidget w;
  std::vector<int> refreshed;
};

class GraphConsoleTest : public ConsoleTest {
 protected:
  CFStatic* Graph() { return dlg_->findChild<CFStatic*>("1731"); }
  RecordingPanel in_panel_, out_panel_;
};

TEST_F(GraphConsoleTest, DraggedBandReachesTheDeviceAndThePanel) {
  ConnectAndRead();
  auto windows = AttachWindows(*app_, *dlg_);
  dlg_->SetPanels(&in_panel_, &out_panel_, nullptr);
  ShowAndActivate();
  CFStatic* graph = Graph();
  ASSERT_NE(graph, nullptr);
  // The console had selected input 1 before the graph came: the graph shows it at once.
  EXPECT_EQ(graph->View(), CFStatic::kInputView);
  EXPECT_EQ(graph->ShownChannel(), 0);
  dlg_->SelectStrip(ChannelSelection::kInput, 1);
  ASSERT_EQ(graph->View(), CFStatic::kInputView);
  ASSERT_EQ(graph->ShownChannel(), 1);

  CFilter& band = app_->models().Model(Region::kInput, 1).At(3);
  const int at = in_field::kEq + kBlockSize * 3;
  const int before = ImageI16(Region::kInput, 1, at + eq_field::kGain);
  const QRect g = graph->GraphRect();
  SendDrag(graph, QPoint(band.Handle().Centre().x, band.Handle().Centre().y),
           QPoint(g.left() + g.width() / 2, g.top() + 10));
  const int gain = ImageI16(Region::kInput, 1, at + eq_field::kGain);
  const int freq = ImageI16(Region::kInput, 1, at + eq_field::kFreq);
  ASSERT_NE(gain, before);
  EXPECT_TRUE(WaitFor([&] {
    const ParameterImage dev = DeviceImage();
    return dev.I16(Region::kInput, 1, at + eq_field::kGain) == gain &&
           dev.I16(Region::kInput, 1, at + eq_field::kFreq) == freq;
  })) << "the device holds the dragged band";
  EXPECT_TRUE(WaitFor([&] { return !in_panel_.refreshed.empty(); }));
  EXPECT_EQ(in_panel_.refreshed.front(), 3);
  EXPECT_TRUE(out_panel_.refreshed.empty());
  // Nothing else of input 2 moved on the device.
  EXPECT_EQ(DeviceImage().I16(Region::kInput, 1, in_field::kEq + eq_field::kGain),
            ImageI16(Region::kInput, 1, in_field::kEq + eq_field::kGain));
}

TEST_F(GraphConsoleTest, ShowButtonDrawsThatChannelsCurve) {
  auto windows = AttachWindows(*app_, *dlg_);
  ShowAndActivate();
  dlg_->SelectStrip(ChannelSelection::kInput, 1);
  {
    std::scoped_lock<std::recursive_mutex> lock(app_->state().image_lock);
    const int at = out_field::kEq;
    app_->state().image.SetI16(Region::kOutput, 2, at + eq_field::kFreq, 1000);
    app_->state().image.SetI16(Region::kOutput, 2, at + eq_field::kGain, 520);
    app_->state().image.SetU8(Region::kOutput, 2, at + eq_field::kType, kPeaking);
    app_->models().Rebuild(Region::kOutput, 2);
  }
  CFStatic* graph = Graph();
  CKTVEQ& out3 = app_->models().Model(Region::kOutput, 2);
  auto drawn = [&] {
    out3.SumCurve(false, false);
    const PointF pt = out3.Composite()[static_cast<size_t>(NearestGridIndex(1000))];
    return ColourNear(graph->ViewImage(), static_cast<int>(pt.x) - kEqGraphLeft, static_cast<int>(pt.y) - kEqGraphTop,
                      QColor(128, 128, 192));
  };
  graph->Redraw(-1);
  EXPECT_FALSE(drawn());
  Click(4082);  // output 3's show button
  EXPECT_TRUE(dlg_->GraphShown(Region::kOutput, 2));
  EXPECT_TRUE(drawn());
  Click(4082);
  EXPECT_FALSE(drawn());
}

}  // namespace
}  // namespace zorvan::test
