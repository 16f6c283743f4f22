// Push button drawn entirely from pictures: three unchecked, three checked and two disabled images.
// The check state belongs to the owner; clicking never changes it.
#pragma once

#include <QAbstractButton>
#include <QPixmap>

namespace zorvan {

class SkinFactory;

class BitButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit BitButton(QWidget* parent = nullptr);

  void SetSkin(const SkinFactory* skin, int language = 1);
  // Unchecked normal, hover, pressed; checked normal, hover, pressed. A checked image of 0 falls back to
  // its unchecked twin. 0 elsewhere means no image.
  void SetImages(int a, int b, int c, int d = 0, int e = 0, int f = 0);
  void SetDisabledImages(int unchecked, int checked);
  void SetCheck(int check);
  int GetCheck() const { return check_; }
  // Its pictures differ between checked and unchecked: it is a toggle, whatever the owner does with it.
  bool HasCheckedLook() const;
  void SetUseHandCursor(bool use);

  bool IsHover() const { return hover_; }
  bool IsPressed() const { return pressed_; }
  // The image number the button shows now (0: none, the face colour is drawn).
  int CurrentImage() const;

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QPixmap Image(int id) const;
  void Refresh();
  void SetHover(bool hover);
  void UpdateCursor();

  const SkinFactory* skin_ = nullptr;
  int language_ = 1;
  int images_[6] = {0, 0, 0, 0, 0, 0};
  int disabled_[2] = {0, 0};
  int check_ = 0;
  bool hover_ = false;
  bool pressed_ = false;
  bool handCursor_ = true;
};

}  // namespace zorvan
