/*
 * A progress bar whose filled part is split into bands stepping linearly from the start colour
 * toward the end colour. There is one band per unit of the largest colour-channel difference. The
 * bands are laid over the full width, and the fill stops at the first band reaching the bar's end.
 * The rest of the bar is painted in the background colour, and the percentage may be drawn on top.
 */
#include "ui/widgets/gradient_progress_ctrl.h"

#include <QPainter>

#include <algorithm>
#include <cstdlib>

#include "ui/widgets/skin.h"

namespace zorvan {

GradientProgressCtrl::GradientProgressCtrl(QWidget* parent) : QWidget(parent) {
  // Each paint path covers every pixel, so Qt need not clear beneath first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void GradientProgressCtrl::SetRange(int lower, int upper) {
  lower_ = lower;
  upper_ = upper;
  pos_ = lower;
  update();
}

void GradientProgressCtrl::SetPos(int pos) {
  // StepIt past the upper bound stops at it; nothing limits the low side.
  pos_ = std::min(pos, upper_);
  update();
}

void GradientProgressCtrl::StepIt() { SetPos(pos_ + step_); }

void GradientProgressCtrl::SetStartColour(const QColor& c) { start_ = c; update(); }
void GradientProgressCtrl::SetEndColour(const QColor& c) { end_ = c; update(); }
void GradientProgressCtrl::SetBackgroundColour(const QColor& c) { background_ = c; update(); }
void GradientProgressCtrl::SetTextColour(const QColor& c) { text_ = c; update(); }
void GradientProgressCtrl::ShowPercent(bool show) { showPercent_ = show; update(); }

int GradientProgressCtrl::Bands() const {
  // Red (255,0,0) to blue (0,0,255): the largest difference is 255, so 255 bands.
  const int n = std::max({std::abs(end_.red() - start_.red()), std::abs(end_.green() - start_.green()),
                          std::abs(end_.blue() - start_.blue())});
  // Equal colours give one flat band rather than a division by zero.
  return std::max(n, 1);
}

QColor GradientProgressCtrl::BandColour(int i) const {
  const int n = Bands();
  // Integer steps from the start colour; band n would be the end colour, but bands run only to n -
  // 1.
  return QColor(start_.red() + i * (end_.red() - start_.red()) / n,
                start_.green() + i * (end_.green() - start_.green()) / n,
                start_.blue() + i * (end_.blue() - start_.blue()) / n);
}

QColor GradientProgressCtrl::Background() const {
  return background_.isValid() ? background_ : palette().color(QPalette::Button);
}

void GradientProgressCtrl::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const int w = width();
  const int h = height();
  // At or below the lower bound, above the upper bound, or with a non-positive upper bound, no
  // fill is drawn.
  if (pos_ <= lower_ || pos_ > upper_ || upper_ <= 0) {
    // Idle: the empty trough in the bar's own background, not the style's button face.
    p.fillRect(rect(), Background());
    return;
  }
  // Scaled by pos_ over upper_: width 160, upper 100, pos 50 gives 80 pixels.
  const int bar = static_cast<int>(static_cast<double>(pos_) / upper_ * w);
  const int n = Bands();
  const double band = static_cast<double>(w) / n;
  int right = 0;
  for (int i = 0; i < n; ++i) {
    const int left = static_cast<int>(i * band);
    right = static_cast<int>((i + 1) * band);
    if (right > left) p.fillRect(QRect(left, 0, right - left, h), BandColour(i));
    // The band that reaches the bar's end is drawn whole, so the fill ends on a band edge.
    if (right >= bar) break;
  }
  if (right < w) p.fillRect(QRect(right, 0, w - right, h), Background());
  if (showPercent_ && upper_ != lower_) {
    // Relative to the range: lower 0, upper 200, pos 50 shows 25 %.
    const double percent = static_cast<double>(pos_ - lower_) * 100.0 / (upper_ - lower_);
    p.setPen(text_);
    p.setFont(SkinFactory::Font(std::max(8, h - 4)));
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, QString::asprintf("%3.0f %%", percent));
  }
}

}  // namespace zorvan
