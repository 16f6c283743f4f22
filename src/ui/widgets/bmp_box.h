// A frame that shows one picture; marks the selected strip. Never takes the mouse.
#pragma once

#include <QPixmap>
#include <QWidget>

namespace zorvan {

class SkinFactory;

class BmpBox : public QWidget {
  Q_OBJECT

 public:
  explicit BmpBox(QWidget* parent = nullptr);

  void SetSkin(const SkinFactory* skin, int language = 1);
  bool SetBitmap(int id);
  void SetBitmap(const QPixmap& image);
  // Hiding first repaints the parent under the box, widened by 10 pixels left and right and 3 up and down,
  // so no trace of the frame stays on the background.
  void Show(bool show);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const SkinFactory* skin_ = nullptr;
  int language_ = 1;
  QPixmap image_;
  int id_ = 0;  // the picture's number, fetched again on a screen of another density; 0: given as a pixmap
};

}  // namespace zorvan
