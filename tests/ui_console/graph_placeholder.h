// A stand-in for the response graph, for console tests that run without the editors: it draws the axes and
// the selected channel's summed response in the graph's place.
#pragma once

#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "core/filters/frequency_grid.h"
#include "core/filters/ktveq.h"
#include "core/protocol/console_state.h"
#include "ui/console/console_hooks.h"
#include "ui/console/console_layout.h"
#include "ui/widgets/skin.h"

namespace zorvan::test {

// Draws a fixed grid and the summed response of the channel last chosen by ShowInput or
// ShowOutput, in the console's graph area; until one is called it shows input 1.
class GraphPlaceholder : public QWidget, public ConsoleGraph {
 public:
  GraphPlaceholder(ConsoleState& state, QWidget* parent) : QWidget(parent), state_(state) {
    // Mouse events pass through to the controls underneath, since this widget only draws.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(layout::GraphArea());
  }
  QWidget* widget() override { return this; }
  void ShowInput(int channel) override { Show(Region::kInput, channel); }
  void ShowOutput(int channel) override { Show(Region::kOutput, channel); }
  // The channel argument is ignored; the whole widget is repainted for the channel already
  // selected.
  void Redraw(int) override { update(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    SkinFactory::DrawPanel(p, rect());
    // The 34-pixel left inset leaves room for the dB labels drawn between x 0 and 30, and the
    // 20-pixel bottom inset for the frequency labels.
    const QRect plot = rect().adjusted(34, 10, -10, -20);
    const int w = plot.width();
    const int h = plot.height();
    // Axes: frequency decades and 10 dB steps from +20 to -40 dB.
    auto x_of = [&](double f) { return plot.left() + w * std::log10(f / 20.0) / 3.0; };
    // Sixty dB span the height: +20 dB is the top, -40 dB the bottom, and 0 dB lies a third of the
    // way down.
    auto y_of = [&](double db) { return plot.top() + h * (20.0 - db) / 60.0; };
    p.setFont(SkinFactory::Font(9, false, 1));
    for (double db = 20; db >= -40; db -= 10) {
      const double y = y_of(db);
      p.setPen(QPen(db == 0 ? QColor(90, 100, 120) : QColor(44, 50, 62), 1));
      p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
      p.setPen(SkinFactory::Colour(SkinColour::kTextDim));
      p.drawText(QRectF(0, y - 7, 30, 14), Qt::AlignRight | Qt::AlignVCenter, QString::number(int(db)));
    }
    const double freqs[] = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
    const char* labels[] = {"20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"};
    for (int i = 0; i < 10; ++i) {
      const double x = x_of(freqs[i]);
      p.setPen(QPen(QColor(44, 50, 62), 1));
      p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
      p.setPen(SkinFactory::Colour(SkinColour::kTextDim));
      p.drawText(QRectF(x - 20, plot.bottom() + 3, 40, 14), Qt::AlignCenter, labels[i]);
    }
    p.setPen(QPen(QColor(70, 78, 94), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(plot);

    // The selected channel's summed response.
    std::array<double, kGridPoints> response;
    {
      // The response is computed under image_lock so it never reads a record half written;
      // painting happens after the lock is released.
      std::scoped_lock<std::recursive_mutex> lock(state_.image_lock);
      response = ChannelResponse(state_.image, region_, channel_);
    }
    QPainterPath path;
    for (int i = 0; i < kGridPoints; ++i) {
      const double x = x_of(std::clamp(GridFrequency(i), 20.0, 20000.0));
      // Points beyond +20 or -40 dB are held on the plot's edge instead of being drawn outside the
      // frame.
      const double y = std::clamp(y_of(response[static_cast<size_t>(i)]), double(plot.top()), double(plot.bottom()));
      if (i == 0)
        path.moveTo(x, y);
      else
        path.lineTo(x, y);
    }
    const QColor curve = region_ == Region::kInput ? QColor(0, 255, 255) : QColor(255, 80, 80);
    QColor glow = curve;
    glow.setAlpha(60);
    p.setPen(QPen(glow, 4));
    p.drawPath(path);
    p.setPen(QPen(curve, 1.6));
    p.drawPath(path);
    // A language value of 0 picks the Chinese label; the channel number is shown counting from 1.
    const QString title = QString::fromUtf8(region_ == Region::kInput ? (Lang() == 0 ? "输入 " : "INPUT ")
                                                                        : (Lang() == 0 ? "输出 " : "OUTPUT ")) +
                          QString::number(channel_ + 1);
    p.setFont(SkinFactory::Font(11, true, Lang()));
    p.setPen(curve);
    p.drawText(plot.adjusted(8, 4, -8, 0), Qt::AlignRight | Qt::AlignTop, title);
  }

 private:
  void Show(Region region, int channel) {
    region_ = region;
    channel_ = channel;
    update();
  }
  int Lang() const { return static_cast<int>(state_.language); }

  ConsoleState& state_;
  Region region_ = Region::kInput;
  int channel_ = 0;
};

}  // namespace zorvan::test
