// The response graph on its own state and channel models, at the console's size, driven with mouse
// events as a user would. Input 1 carries a peaking band, two shelves and a crossover at known places.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "core/protocol/bytes.h"
#include "ui/console/console_layout.h"
#include "ui/editors/response_graph.h"

namespace zorvan::test {

// Band 0: peaking 1000 Hz +6 dB 1.00 oct; band 1: low shelf 200 Hz +6 dB; band 2: high shelf 8000 Hz
// +6 dB; the others at their defaults (0 dB, off). High-pass 100 Hz, low-pass 10000 Hz.
inline void SetUpInput1(ConsoleState& s) {
  auto band = [&](int b, int type, int freq, int gain, int bw) {
    const int at = in_field::kEq + kBlockSize * b;
    s.image.SetI16(Region::kInput, 0, at + eq_field::kFreq, freq);
    s.image.SetI16(Region::kInput, 0, at + eq_field::kGain, gain);
    s.image.SetI16(Region::kInput, 0, at + eq_field::kBandwidth, bw);
    s.image.SetU8(Region::kInput, 0, at + eq_field::kType, static_cast<uint8_t>(type));
  };
  band(0, kPeaking, 1000, 460, 95);
  band(1, kLowShelf, 200, 460, 95);
  band(2, kHighShelf, 8000, 460, 95);
  s.image.SetI16(Region::kInput, 0, in_field::kCrossover + xover_field::kLoFreq, 100);
  s.image.SetI16(Region::kInput, 0, in_field::kCrossover + xover_field::kHiFreq, 10000);
}

inline void SendMove(QWidget* w, QPoint p, Qt::MouseButtons buttons = Qt::NoButton) {
  QMouseEvent e(QEvent::MouseMove, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::NoButton, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}
inline void SendButton(QWidget* w, QEvent::Type type, QPoint p) {
  const bool press = type == QEvent::MouseButtonPress;
  QMouseEvent e(type, QPointF(p), w->mapToGlobal(QPointF(p)), Qt::LeftButton, press ? Qt::LeftButton : Qt::NoButton,
                Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}
// Points at `from`, presses there and moves in `steps` even steps to `to`, then releases.
inline void SendDrag(QWidget* w, QPoint from, QPoint to, int steps = 5) {
  SendMove(w, from);
  SendButton(w, QEvent::MouseButtonPress, from);
  for (int i = 1; i <= steps; ++i) SendMove(w, from + (to - from) * i / steps, Qt::LeftButton);
  SendButton(w, QEvent::MouseButtonRelease, to);
}

// Whether some pixel of `image` within `radius` of (x, y) has `colour` (each channel within 3).
inline bool ColourNear(const QImage& image, int x, int y, QColor colour, int radius = 2) {
  for (int dy = -radius; dy <= radius; ++dy)
    for (int dx = -radius; dx <= radius; ++dx) {
      const QPoint p(x + dx, y + dy);
      if (!image.rect().contains(p)) continue;
      const QColor c = image.pixelColor(p);
      if (std::abs(c.red() - colour.red()) <= 3 && std::abs(c.green() - colour.green()) <= 3 &&
          std::abs(c.blue() - colour.blue()) <= 3)
        return true;
    }
  return false;
}
// White pixels inside a rectangle given in control pixels, of an image of the graph rectangle.
inline int WhitePixels(const QImage& view, const QRect& graph, const Rect& r) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      const QPoint p(x - graph.left(), y - graph.top());
      if (view.rect().contains(p) && view.pixelColor(p).lightness() > 200) ++n;
    }
  return n;
}

class GraphTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetStartDefaults(state_);
    SetUpInput1(state_);
    models_.Attach(state_);
    graph_ = std::make_unique<CFStatic>(state_, models_);
    graph_->resize(layout::GraphArea().size());
    graph_->SetShowFlags([this](Region r, int ch) { return (r == Region::kInput ? show_in_ : show_out_)[ch]; });
    graph_->SetBusyQuery([this] { return busy_; });
    graph_->SetOwner(graph_.get());
    graph_->InitLayout();
    graph_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(graph_.get()));
    graph_->ShowInput(0);
  }

  void TearDown() override {
    graph_.reset();
    models_.Detach();
  }

  CKTVEQ& Model(Region r = Region::kInput, int ch = 0) { return models_.Model(r, ch); }
  CFilter& Filter(int i) { return Model().At(i); }
  // Control pixels of a point given in graph coordinates.
  static QPoint G(int x, int y) { return {x + kEqGraphLeft, y + kEqGraphTop}; }
  int W() const { return graph_->GraphRect().width(); }
  int H() const { return graph_->GraphRect().height(); }
  static QPoint Q(Point p) { return {p.x, p.y}; }

  void Move(QPoint p, Qt::MouseButtons buttons = Qt::NoButton) { SendMove(graph_.get(), p, buttons); }
  void Press(QPoint p) { SendButton(graph_.get(), QEvent::MouseButtonPress, p); }
  void Release(QPoint p) { SendButton(graph_.get(), QEvent::MouseButtonRelease, p); }
  void Drag(QPoint from, QPoint to, int steps = 5) { SendDrag(graph_.get(), from, to, steps); }
  // Grabs filter i by its handle's centre.
  void DragFilter(int i, QPoint to, int steps = 5) { Drag(Q(Filter(i).Handle().Centre()), to, steps); }

  int BandI16(int b, int field) {
    std::scoped_lock<std::recursive_mutex> g(state_.image_lock);
    return state_.image.I16(Region::kInput, 0, in_field::kEq + kBlockSize * b + field);
  }
  int XoverI16(int field) {
    std::scoped_lock<std::recursive_mutex> g(state_.image_lock);
    return state_.image.I16(Region::kInput, 0, in_field::kCrossover + field);
  }

  ConsoleState state_;
  ChannelModels models_;
  std::unique_ptr<CFStatic> graph_;
  std::array<bool, kChannels> show_in_{};
  std::array<bool, kChannels> show_out_{};
  bool busy_ = false;
};

}  // namespace zorvan::test
