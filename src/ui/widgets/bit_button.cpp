#include "ui/widgets/bit_button.h"

#include <QAccessible>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>

#include "ui/widgets/layout_zoom.h"
#include "ui/widgets/skin.h"

namespace zorvan {
namespace {
constexpr qreal kDimmedOpacity = 0.45;
}  // namespace

BitButton::BitButton(QWidget* parent) : QAbstractButton(parent) {
  setMouseTracking(true);
  UpdateCursor();
}

void BitButton::SetSkin(const SkinFactory* skin, int language) {
  skin_ = skin;
  language_ = language;
  Refresh();
}

void BitButton::SetImages(int a, int b, int c, int d, int e, int f) {
  images_[0] = a;
  images_[1] = b;
  images_[2] = c;
  images_[3] = d ? d : a;
  images_[4] = e ? e : b;
  images_[5] = f ? f : c;
  Refresh();
}

void BitButton::SetDisabledImages(int unchecked, int checked) {
  disabled_[0] = unchecked;
  disabled_[1] = checked;
  Refresh();
}

void BitButton::SetCheck(int check) {
  const bool flipped = (check != 0) != (check_ != 0);
  check_ = check;
  Refresh();
  if (flipped && QAccessible::isActive()) {
    // A listening screen reader hears the new state as it would a check box's.
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
  }
}

void BitButton::SetUseHandCursor(bool use) {
  handCursor_ = use;
  UpdateCursor();
}

bool BitButton::HasCheckedLook() const {
  return images_[0] != images_[3] || images_[1] != images_[4] || images_[2] != images_[5] ||
         disabled_[0] != disabled_[1];
}

int BitButton::CurrentImage() const {
  if (!isEnabled()) return disabled_[check_ ? 1 : 0];
  const int set = check_ ? 3 : 0;
  if (hover_ && pressed_) return images_[set + 2];
  if (hover_) return images_[set + 1];
  return images_[set];
}

QPixmap BitButton::Image(int id) const {
  if (!skin_ || id == 0) return QPixmap();
  return skin_->Pixmap(id, language_, zoom::PictureRatio(this));
}

// The button takes the size of the picture it shows.
void BitButton::Refresh() {
  const QPixmap image = Image(CurrentImage());
  if (!image.isNull() && !zoom::Holds(this, SkinFactory::LogicalSize(image)))
    setFixedSize(SkinFactory::LogicalSize(image));
  update();
}

QSize BitButton::sizeHint() const {
  const QPixmap image = Image(CurrentImage());
  return zoom::Scaled(this, image.isNull() ? QSize(40, 20) : SkinFactory::LogicalSize(image));
}

void BitButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  zoom::Begin(p, this);
  const QRect area = zoom::DesignRect(this);
  QPixmap image = Image(CurrentImage());
  // Without a disabled picture of its own, a disabled button shows its normal picture dimmed: the caption
  // the picture carries stays readable and the button still says what it is.
  const bool dimmed = image.isNull() && !isEnabled();
  if (dimmed) image = Image(images_[check_ ? 3 : 0]);
  if (image.isNull()) {
    p.fillRect(area, palette().color(QPalette::Button));
  } else {
    if (dimmed) p.setOpacity(kDimmedOpacity);
    p.drawPixmap(0, 0, image);
    p.setOpacity(1.0);
  }
  if (text().isEmpty()) return;
  const int flags = Qt::AlignCenter | Qt::TextSingleLine;
  if (!isEnabled()) {
    // Engraved: highlight, then the shadow one pixel up and left.
    p.setPen(palette().color(QPalette::Light));
    p.drawText(area, flags, text());
    p.setPen(palette().color(QPalette::Shadow));
    p.drawText(area.translated(-1, -1), flags, text());
  } else {
    p.setPen(palette().color(QPalette::ButtonText));
    p.drawText(area, flags, text());
  }
}

void BitButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    pressed_ = true;
    SetHover(rect().contains(event->position().toPoint()));
    Refresh();
  }
  QAbstractButton::mousePressEvent(event);
}

void BitButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    pressed_ = false;
    Refresh();
  }
  QAbstractButton::mouseReleaseEvent(event);
}

// Also runs while the button is held (the pointer is grabbed and no leave event arrives), so leaving
// with the button down shows the normal image until the pointer returns.
void BitButton::mouseMoveEvent(QMouseEvent* event) {
  SetHover(rect().contains(event->position().toPoint()));
  QAbstractButton::mouseMoveEvent(event);
}

void BitButton::enterEvent(QEnterEvent* event) {
  SetHover(true);
  QAbstractButton::enterEvent(event);
}

void BitButton::leaveEvent(QEvent* event) {
  SetHover(false);
  QAbstractButton::leaveEvent(event);
}

void BitButton::SetHover(bool hover) {
  if (hover_ == hover) return;
  hover_ = hover;
  Refresh();
}

void BitButton::changeEvent(QEvent* event) {
  if (event->type() == QEvent::EnabledChange) {
    if (!isEnabled()) {
      hover_ = false;
      pressed_ = false;
    }
    UpdateCursor();
    Refresh();
  }
  QAbstractButton::changeEvent(event);
}

void BitButton::UpdateCursor() {
  setCursor(handCursor_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

}  // namespace zorvan
