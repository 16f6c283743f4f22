#include "ui/widgets/bmp_box.h"

#include <QPainter>

#include "ui/widgets/skin.h"

namespace zorvan {

BmpBox::BmpBox(QWidget* parent) : QWidget(parent) {
  // The frame surrounds other controls; clicks go to them.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void BmpBox::SetSkin(const SkinFactory* skin, int language) {
  skin_ = skin;
  language_ = language;
}

bool BmpBox::SetBitmap(int id) {
  if (!skin_) return false;
  QPixmap image = skin_->Pixmap(id, language_);
  if (image.isNull()) return false;
  SetBitmap(image);
  return true;
}

void BmpBox::SetBitmap(const QPixmap& image) {
  image_ = image;
  if (!image_.isNull()) resize(image_.size());
  update();
}

void BmpBox::Show(bool show) {
  if (!show && parentWidget()) parentWidget()->update(geometry().adjusted(-10, -3, 10, 3));
  setVisible(show);
}

void BmpBox::paintEvent(QPaintEvent*) {
  if (image_.isNull()) return;
  QPainter p(this);
  p.drawPixmap(0, 0, image_);
}

}  // namespace zorvan
