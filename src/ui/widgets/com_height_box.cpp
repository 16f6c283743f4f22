#include "ui/widgets/com_height_box.h"

namespace zorvan {
namespace {
// Frame around the selection field.
constexpr int kFrame = 6;
}

ComHeightBox::ComHeightBox(QWidget* parent) : QComboBox(parent) {}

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
