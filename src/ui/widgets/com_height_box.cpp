#include "ui/widgets/com_height_box.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <algorithm>

namespace zorvan {
namespace {
// Frame around the selection field.
constexpr int kFrame = 6;
}

ComHeightBox::ComHeightBox(QWidget* parent) : QComboBox(parent) {}

int ComHeightBox::PopupWidth() const {
  const QFontMetrics fm(view()->font());
  int widest = 0;
  for (int i = 0; i < count(); ++i) widest = std::max(widest, fm.horizontalAdvance(itemText(i)));
  // The item's own margins and frame, and a scroll bar when the list is longer than it shows.
  int extra = 2 * style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view()) + 12;
  if (count() > maxVisibleItems()) extra += view()->verticalScrollBar()->sizeHint().width();
  return std::max(width(), widest + extra);
}

void ComHeightBox::showPopup() {
  view()->setTextElideMode(Qt::ElideNone);
  view()->setMinimumWidth(PopupWidth());
  QComboBox::showPopup();
}

namespace {
// The style draws the entry one pixel in from each side of its field.
QRect LabelRect(const QComboBox* box, const QStyleOptionComboBox& opt) {
  return box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box).adjusted(1, 0, -1, 0);
}
}  // namespace

qreal ComHeightBox::LabelScale() const {
  QStyleOptionComboBox opt;
  initStyleOption(&opt);
  const int room = LabelRect(this, opt).width();
  const int need = fontMetrics().horizontalAdvance(opt.currentText);
  return need > room && room > 0 ? static_cast<qreal>(room) / need : 1.0;
}

// A narrow field (a strip's list, a zoomed-out window) would cut the entry's last letters; the entry is
// narrowed a little instead, so it always reads whole.
void ComHeightBox::paintEvent(QPaintEvent* event) {
  const qreal scale = LabelScale();
  if (isEditable() || scale == 1.0) {
    QComboBox::paintEvent(event);
    return;
  }
  QStylePainter p(this);
  QStyleOptionComboBox opt;
  initStyleOption(&opt);
  const QRect label = LabelRect(this, opt);
  const QString text = opt.currentText;
  opt.currentText.clear();
  p.drawComplexControl(QStyle::CC_ComboBox, opt);
  p.drawControl(QStyle::CE_ComboBoxLabel, opt);
  p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
  p.translate(label.topLeft());
  p.scale(scale, 1.0);
  const int flags = (layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
  style()->drawItemText(&p, QRect(0, 0, fontMetrics().horizontalAdvance(text) + 1, label.height()), flags,
                        opt.palette, isEnabled(), text, QPalette::ButtonText);
}

void ComHeightBox::SetItemHeight(int pixels) { setFixedHeight(pixels + kFrame); }

void ComHeightBox::Lock(bool locked, const QString& lockText) {
  locked_ = locked;
  if (locked) {
    setEnabled(false);
    clear();
    addItem(lockText);
    setCurrentIndex(0);
  } else {
    setEnabled(true);
    setCurrentIndex(remembered_);
  }
}

void ComHeightBox::Select(int index) {
  if (!locked_) remembered_ = index;
  setCurrentIndex(index);
}

// While locked the list holds only the lock text; reading it must not overwrite the remembered entry.
int ComHeightBox::GetSelection() {
  const int index = currentIndex();
  if (!locked_) remembered_ = index;
  return index;
}

}  // namespace zorvan
