/*
 * A fader drawn from two pictures: a channel image as the track and a knob image moved along it.
 * The internal position pos_ maps linearly between min_ and max_ onto the knob centre, along the
 * channel's extent less both margins and the knob's own size. CentreFor and PosFor convert one way
 * and the other. Drags, keys and the wheel change pos_. A drag reports `moving` from a 50 ms timer
 * and `released` when it ends; each key or wheel step reports `released` at once. Pictures given
 * by number are fetched again at each new screen density before painting.
 */
#include "ui/widgets/bitmap_slider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cstdlib>

#include "ui/widgets/layout_zoom.h"
#include "ui/widgets/skin.h"

namespace zorvan {
namespace {
// Drag motion is gathered in moved_ between ticks, so one tick emits at most one `moving`.
constexpr int kReportIntervalMs = 50;
// One standard wheel notch in QWheelEvent::angleDelta units (eighths of a degree).
constexpr int kNotch = 120;
}  // namespace

BitmapSlider::BitmapSlider(QWidget* parent) : QWidget(parent) {
  // Click focus only: the keys work after the fader is clicked, and tabbing never lands on it.
  setFocusPolicy(Qt::ClickFocus);
  UpdateCursor();
}

void BitmapSlider::SetSkin(const SkinFactory* skin, int language) {
  skin_ = skin;
  language_ = language;
}

QPixmap BitmapSlider::Picture(int id) const {
  // Without a skin, or for number 0, the result is a null pixmap.
  return skin_ && id ? skin_->Pixmap(id, language_, zoom::PictureRatio(this)) : QPixmap();
}

bool BitmapSlider::SetChannelImage(int id, int activeId) {
  if (!skin_) return false;
  QPixmap image = Picture(id);
  // A missing picture leaves the current pictures untouched.
  if (image.isNull()) return false;
  SetChannelImage(image, Picture(activeId));
  // Set after the pixmap overload, which clears the numbers; in the other order FollowDensity
  // would never refetch.
  channelIds_[0] = id;
  channelIds_[1] = activeId;
  dpr_ = zoom::PictureRatio(this);
  return true;
}

void BitmapSlider::SetChannelImage(const QPixmap& image, const QPixmap& active) {
  channel_ = image;
  channelActive_ = active;
  channelIds_[0] = channelIds_[1] = 0;
  // The fixed size is applied only when zoom::Holds returns false for the picture's logical size.
  if (!channel_.isNull() && !zoom::Holds(this, SkinFactory::LogicalSize(channel_)))
    setFixedSize(SkinFactory::LogicalSize(channel_));
  // The old picture may have been larger or transparent: let the parent repaint beneath.
  if (parentWidget()) parentWidget()->update(geometry());
  update();
}

bool BitmapSlider::SetKnobImage(int id, int activeId) {
  if (!skin_) return false;
  QPixmap image = Picture(id);
  if (image.isNull()) return false;
  const bool fits = SetKnobImage(image, Picture(activeId));
  knobIds_[0] = id;
  // A rejected active knob is recorded as 0, so FollowDensity does not fetch it back in.
  knobIds_[1] = fits ? activeId : 0;
  dpr_ = zoom::PictureRatio(this);
  return fits;
}

bool BitmapSlider::SetKnobImage(const QPixmap& image, const QPixmap& active) {
  knob_ = image;
  const bool activeFits =
      active.isNull() || SkinFactory::LogicalSize(active) == SkinFactory::LogicalSize(image);
  knobActive_ = activeFits ? active : QPixmap();
  knobIds_[0] = knobIds_[1] = 0;
  update();
  return activeFits;
}

void BitmapSlider::FollowDensity() {
  const qreal dpr = zoom::PictureRatio(this);
  // Runs on every paint; an unchanged density keeps the pictures already fetched.
  if (dpr == dpr_) return;
  dpr_ = dpr;
  if (channelIds_[0]) {
    channel_ = Picture(channelIds_[0]);
    channelActive_ = Picture(channelIds_[1]);
  }
  if (knobIds_[0]) {
    knob_ = Picture(knobIds_[0]);
    knobActive_ = Picture(knobIds_[1]);
  }
}

void BitmapSlider::SetMargins(int left, int top, int right, int bottom) {
  marginLeft_ = left;
  marginTop_ = top;
  marginRight_ = right;
  marginBottom_ = bottom;
}

void BitmapSlider::SetRange(int minimum, int maximum, bool redraw) {
  min_ = minimum;
  max_ = maximum;
  // Range 0..100 puts pos_ at 0, which GetPos reports as 100.
  pos_ = min_;
  if (redraw) update();
}

void BitmapSlider::SetPos(int value) {
  // Not clamped. With range 0..100, SetPos(30) stores 70.
  pos_ = max_ - value;
  update();
}

int BitmapSlider::GetPos() const { return max_ - pos_; }

void BitmapSlider::Lock(bool locked) {
  locked_ = locked;
  setVisible(!locked);
}

void BitmapSlider::SetVertical(bool vertical) {
  vertical_ = vertical;
  update();
}

void BitmapSlider::SetUseHandCursor(bool use) {
  handCursor_ = use;
  UpdateCursor();
}

QSize BitmapSlider::sizeHint() const {
  return zoom::Scaled(this, channel_.isNull() ? QSize(20, 100) : SkinFactory::LogicalSize(channel_));
}

// In the channel picture's pixels, whatever the window's zoom.
int BitmapSlider::Extent() const {
  // Without a channel picture, the design rectangle's size stands in.
  const QSize size = channel_.isNull() ? zoom::DesignRect(this).size() : SkinFactory::LogicalSize(channel_);
  return vertical_ ? size.height() : size.width();
}
int BitmapSlider::KnobExtent() const {
  const QSize knob = SkinFactory::LogicalSize(knob_);
  return vertical_ ? knob.height() : knob.width();
}
int BitmapSlider::LeadMargin() const { return vertical_ ? marginTop_ : marginLeft_; }
int BitmapSlider::TrailMargin() const { return vertical_ ? marginBottom_ : marginRight_; }
// Example: extent 200, margins 4 and 6, knob 10 gives 180 pixels of travel.
int BitmapSlider::Travel() const { return Extent() - LeadMargin() - TrailMargin() - KnobExtent(); }

int BitmapSlider::Coordinate(const QPointF& at) const {
  // Design coordinates match the pictures' pixels at any zoom.
  const QPointF p = zoom::ToDesign(this, at);
  return vertical_ ? static_cast<int>(p.y()) : static_cast<int>(p.x());
}

// An empty range or a picture too small for its knob would divide by zero; both pin the knob to the start.
int BitmapSlider::CentreFor(int pos) const {
  const int start = LeadMargin() + KnobExtent() / 2;
  if (max_ == min_ || Travel() <= 0) return start;
  // With the example travel, start 4 + 10/2 = 9, range 0..100, pos 50: 9 + 0.5 * 180 = 99.
  return start + static_cast<int>(static_cast<double>(pos - min_) / (max_ - min_) * Travel());
}

int BitmapSlider::PosFor(int centre) const {
  if (max_ == min_ || Travel() <= 0) return min_;
  // Inverse of CentreFor, truncated: centre 99 gives (99 - 9) / 180 * 100 = 50.
  return min_ + static_cast<int>(static_cast<double>(centre - LeadMargin() - KnobExtent() / 2) / Travel() *
                                 (max_ - min_));
}

// Ordering the bounds lets a range given high-to-low clamp as well.
void BitmapSlider::Clamp() { pos_ = std::clamp(pos_, std::min(min_, max_), std::max(min_, max_)); }

void BitmapSlider::DragTo(int pointer) {
  const int low = LeadMargin() + KnobExtent() / 2;
  // Raised to low when the picture is too short, so std::clamp gets an ordered pair.
  const int high = std::max(low, Extent() - TrailMargin() - KnobExtent() / 2);
  // Subtracting the grab offset keeps the grabbed spot of the knob under the pointer.
  const int wanted = std::clamp(pointer - grabOffset_, low, high);
  // No change means no moved_ flag and no round trip through PosFor that could drift.
  if (wanted == CentreFor(pos_)) return;
  pos_ = PosFor(wanted);
  Clamp();
  moved_ = true;
  update();
}

void BitmapSlider::paintEvent(QPaintEvent*) {
  FollowDensity();
  QPainter p(this);
  zoom::Begin(p, this);
  if (!channel_.isNull()) p.drawPixmap(0, 0, channel_);
  // A disabled fader shows its channel without a knob.
  if (knob_.isNull() || !isEnabled()) return;
  const QPixmap& knob = dragging_ && !knobActive_.isNull() ? knobActive_ : knob_;
  const QSize size = SkinFactory::LogicalSize(knob);
  const int centre = CentreFor(pos_);
  if (vertical_)
    p.drawPixmap(marginLeft_, centre - size.height() / 2, knob);
  else
    p.drawPixmap(centre - size.width() / 2, marginTop_, knob);
}

void BitmapSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  setFocus(Qt::MouseFocusReason);
  dragging_ = true;
  const int pointer = Coordinate(event->position());
  const int centre = CentreFor(pos_);
  // A press on the knob keeps the pointer's offset from its centre; a press elsewhere makes the
  // knob centre jump to the pointer.
  grabOffset_ = std::abs(pointer - centre) <= KnobExtent() / 2 ? pointer - centre : 0;
  DragTo(pointer);
  timer_.start(kReportIntervalMs, this);
  update();
}

void BitmapSlider::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_) DragTo(Coordinate(event->position()));
}

void BitmapSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  update();
  const bool wasDragging = dragging_;
  dragging_ = false;
  moved_ = false;
  timer_.stop();
  // Only a drag begun by a left press here reports a release.
  if (wasDragging) emit released(pos_);
}

void BitmapSlider::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timer_.timerId()) {
    QWidget::timerEvent(event);
    return;
  }
  if (moved_) {
    moved_ = false;
    emit moving(pos_);
  }
}

void BitmapSlider::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    // PageUp lowers pos_, which raises the owner's GetPos.
    case Qt::Key_PageUp: pos_ -= page_; break;
    case Qt::Key_PageDown: pos_ += page_; break;
    case Qt::Key_End: pos_ = max_; break;
    case Qt::Key_Home: pos_ = min_; break;
    // On a vertical fader Up moves toward the top, which is a smaller internal position.
    case Qt::Key_Up: pos_ += vertical_ ? -1 : 1; break;
    case Qt::Key_Down: pos_ += vertical_ ? 1 : -1; break;
    case Qt::Key_Left:
    // Accepted and still reported, but they never move the knob.
    case Qt::Key_Right: break;
    default: QWidget::keyPressEvent(event); return;
  }
  Clamp();
  update();
  event->accept();
  emit released(pos_);
}

void BitmapSlider::wheelEvent(QWheelEvent* event) {
  int delta = event->angleDelta().y();
  if (delta == 0) delta = event->angleDelta().x();
  // Example: two deltas of 60 reach 120 and make one step; opposite deltas cancel each other
  // before a notch is reached.
  wheelAccumulator_ = std::clamp(wheelAccumulator_ + delta, -kNotch, kNotch);
  if (wheelAccumulator_ >= kNotch) {
    --pos_;
    wheelAccumulator_ = 0;
  } else if (wheelAccumulator_ <= -kNotch) {
    ++pos_;
    wheelAccumulator_ = 0;
  }
  Clamp();
  update();
  event->accept();
  // Reported on every wheel event, even one too small to step.
  emit released(pos_);
}

void BitmapSlider::focusInEvent(QFocusEvent*) {
  focus_ = true;
  update();
}

void BitmapSlider::focusOutEvent(QFocusEvent*) {
  focus_ = false;
  update();
}

void BitmapSlider::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) {
    UpdateCursor();
    update();
  }
  QWidget::changeEvent(event);
}

void BitmapSlider::UpdateCursor() {
  // A disabled fader shows the arrow whatever the setting.
  setCursor(handCursor_ && isEnabled() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

}  // namespace zorvan
