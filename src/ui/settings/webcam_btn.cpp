/*
 * Reports each press and release of a camera button once, guarded by down_. While mouse_ marks a
 * left-button hold, the pressed and released signals that QPushButton also fires for the mouse are
 * ignored.
 */
#include "ui/settings/webcam_btn.h"

#include <QMouseEvent>

namespace zorvan {

Webcam_Btn::Webcam_Btn(int id, QWidget* parent) : QPushButton(parent), id_(id) {
  setObjectName(QString::number(id));
  setAutoRepeat(false);
  // The keyboard's press and release; the mouse's are taken below.
  connect(this, &QAbstractButton::pressed, this, [this] {
    if (!mouse_) Press();
  });
  connect(this, &QAbstractButton::released, this, [this] {
    if (!mouse_) Release();
  });
}

void Webcam_Btn::Press() {
  if (down_) return;
  down_ = true;
  emit cameraButton(id_, 1);
}

void Webcam_Btn::Release() {
  if (!down_) return;
  down_ = false;
  emit cameraButton(id_, 0);
}

void Webcam_Btn::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && isEnabled()) mouse_ = true;
  QPushButton::mousePressEvent(event);
  if (mouse_) Press();
}

void Webcam_Btn::mouseReleaseEvent(QMouseEvent* event) {
  // The base runs first, so the released signal it emits finds mouse_ still set and is ignored.
  QPushButton::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton || !mouse_) return;
  mouse_ = false;
  Release();
}

}  // namespace zorvan
