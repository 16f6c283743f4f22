// A label drawn without background over a picture, laid out by its static style bits.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace zorvan {

class CTransparentStatic : public QWidget {
  Q_OBJECT

 public:
  // Static style bits that change how the text is laid out.
  enum Style {
    kLeft = 0x0,
    kCentre = 0x1,
    kRight = 0x2,
    kCentreVertical = 0x200,
    kNoPrefix = 0x80,
    kEndEllipsis = 0x4000,
    kPathEllipsis = 0x8000,
    kWordEllipsis = 0xC000,
    kFrame = 0x1000,  // any frame style (etched, sunken, ...)
  };

  explicit CTransparentStatic(QWidget* parent = nullptr);

  void SetText(const QString& text);
  QString Text() const { return text_; }
  void SetTextColour(const QColor& colour);
  QColor TextColour() const { return colour_; }
  void SetStyle(int style);
  int Style() const { return style_; }

  // The text as it will be drawn and the Qt flags used, after ellipsis and prefix handling.
  int DrawFlags() const;
  QString DisplayText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void RepaintParent();

  QString text_;
  QColor colour_{0, 0, 0};
  int style_ = kLeft;
};

}  // namespace zorvan
