/*
 * A frame that shows one picture, sized to it and ignoring the mouse. A picture given by number is
 * remembered, and when painting at a different density it is fetched again from the skin.
 */
#include "ui/widgets/bmp_box.h"

#include <QPainter>

#include <cmath>

#include "ui/widgets/layout_zoom.h"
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
  QPixmap image = skin_->Pixmap(id, language_, zoom::PictureRatio(this));
  if (image.isNull()) return false;
  SetBitmap(image);
  // Set after the pixmap overload, which clears it, so the picture can be refetched.
  id_ = id;
  return true;
}

void BmpBox::SetBitmap(const QPixmap& image) {
  image_ = image;
  id_ = 0;
  // Resized only when zoom::Holds returns false for the picture's logical size.
  if (!image_.isNull() && !zoom::Holds(this, SkinFactory::LogicalSize(image_)))
    resize(SkinFactory::LogicalSize(image_));
  update();
}

QSize BmpBox::sizeHint() const {
  return zoom::Scaled(this, image_.isNull() ? QSize(20, 20) : SkinFactory::LogicalSize(image_));
}

void BmpBox::Show(bool show) {
  if (!show && parentWidget()) parentWidget()->update(geometry().adjusted(-10, -3, 10, 3));
  setVisible(show);
}

void BmpBox::paintEvent(QPaintEvent*) {
  if (image_.isNull()) return;
  const qreal ratio = zoom::PictureRatio(this);
  // Refetched only for numbered pictures, when the ratio differs by more than 0.005; pictures
  // given as pixmaps are drawn as they are.
  if (id_ && skin_ && std::abs(image_.devicePixelRatio() - ratio) > 0.005) image_ = skin_->Pixmap(id_, language_, ratio);
  QPainter p(this);
  zoom::Begin(p, this);
  p.drawPixmap(0, 0, image_);
}

}  // namespace zorvan
