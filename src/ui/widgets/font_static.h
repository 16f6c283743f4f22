// A label with its own font height and colour, centred on one line.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace zorvan {

class FontStatic : public QWidget {
  Q_OBJECT

 public:
  enum StyleFlag { kBold = 0x1, kItalic = 0x2, kLeft = 0x4, kCentre = 0x8, kRight = 0x10 };

  explicit FontStatic(QWidget* parent = nullptr);

  // The style flags are kept for the owner; the label is always drawn in normal weight, centred.
  void SetUp(const QString& text, int height, const QColor& colour, int styleFlags = 0);
  void SetText(const QString& text);
  QString Text() const { return text_; }
  void SetTextColour(const QColor& colour);
  QColor TextColour() const { return colour_; }
  void SetBackgroundColour(const QColor& colour);
  bool FillsBackground() const { return fill_; }
  int FontHeight() const { return height_; }
  int StyleFlags() const { return style_; }
  void SetLanguage(int language);

 signals:
  void clicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QString text_;
  int height_ = 16;
  QColor colour_{0, 0, 0};
  QColor background_;
  bool fill_ = false;
  int style_ = 0;
  int language_ = 1;
};

}  // namespace zorvan
