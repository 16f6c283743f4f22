#include "ui/settings/webcam_btn.h"

#include <QMouseEvent>

namespace zorvan {

Webcam_Btn::Webcam_Btn(int id, QWidget* parent) : QPushButton(parent), id_(id) {
  setObjectName(QString::number(id));
  setAutoRepeat(false);
}

void Webcam_Btn::mousePressEvent(QMouseEvent* event) {
  QPushButton::mousePressEvent(event);
  if (event->button() != Qt::LeftButton || !isEnabled() || down_) return;
  down_ = true;
  emit cameraButton(id_, 1);
}

void Webcam_Btn::mouseReleaseEvent(QMouseEvent* event) {
  QPushButton::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton || !down_) return;
  down_ = false;
  emit cameraButton(id_, 0);
}

}  // namespace zorvan
