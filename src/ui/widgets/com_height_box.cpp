#include "ui/widgets/com_height_box.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QScrollBar>
#include <QStyle>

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
