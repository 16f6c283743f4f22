// A camera control button: tells its dialog when the left button goes down and when it comes up, once
// each; nothing repeats while it is held. Keys press it the same way: Space while held, Enter or its Alt
// key as a press and a release.
#pragma once

#include <QPushButton>

namespace zorvan {

class Webcam_Btn : public QPushButton {
  Q_OBJECT

 public:
  Webcam_Btn(int id, QWidget* parent = nullptr);
  int id() const { return id_; }

 signals:
  // pressed: 1 on press, 0 on release.
  void cameraButton(int id, int pressed);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Press();
  void Release();

  int id_;
  bool down_ = false;
  bool mouse_ = false;  // the left mouse button holds it: the pointer leaving the button releases nothing
};

}  // namespace zorvan
