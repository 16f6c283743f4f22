#include "ui/widgets/font_static.h"

#include <QMouseEvent>
#include <QPainter>

#include "ui/widgets/layout_zoom.h"
#include "ui/widgets/skin.h"

namespace zorvan {

FontStatic::FontStatic(QWidget* parent) : QWidget(parent) {}

void FontStatic::SetUp(const QString& text, int height, const QColor& colour, int styleFlags) {
  text_ = text;
  height_ = height;
  colour_ = colour;
  style_ = styleFlags;
  update();
}

void FontStatic::SetText(const QString& text) {
  text_ = text;
  update();
  // Drawn without a background: the parent must paint over the old text.
  if (parentWidget()) parentWidget()->update(geometry());
}

void FontStatic::SetTextColour(const QColor& colour) {
  colour_ = colour;
  update();
}

void FontStatic::SetBackgroundColour(const QColor& colour) {
  background_ = colour;
  fill_ = true;
  update();
}

void FontStatic::SetLanguage(int language) {
  language_ = language;
  update();
}

void FontStatic::paintEvent(QPaintEvent*) {
  QPainter p(this);
  if (fill_) p.fillRect(rect(), background_);
  // The height is a cell height, as the old GDI font took it; the em is a little smaller.
  p.setFont(SkinFactory::Font(qRound(height_ * zoom::Factor(this) / 1.15), false, language_));
  p.setPen(colour_);
  p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine | Qt::TextDontClip, text_);
}

void FontStatic::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
  QWidget::mouseReleaseEvent(event);
}

}  // namespace zorvan
