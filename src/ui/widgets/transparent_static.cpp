/*
 * Draws a text label that has no background of its own. Style bits choose the Qt alignment,
 * wrapping and mnemonic flags, and an ellipsis mode shortens the text to the widget width. Text
 * and font changes ask the parent to repaint the label's area, so the new text is drawn over a
 * fresh backdrop.
 */
#include "ui/widgets/transparent_static.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

namespace zorvan {
namespace {
// Two ellipsis style bits: zero keeps the full text, kPathEllipsis elides in the middle, and any
// other value elides at the end.
constexpr int kEllipsisMask = 0xC000;
}

CTransparentStatic::CTransparentStatic(QWidget* parent) : QWidget(parent) {}

void CTransparentStatic::SetText(const QString& text) {
  text_ = text;
  RepaintParent();
}

void CTransparentStatic::SetTextColour(const QColor& colour) {
  colour_ = colour;
  update();
}

void CTransparentStatic::SetStyle(int style) {
  style_ = style;
  update();
}

int CTransparentStatic::DrawFlags() const {
  int flags = 0;
  // The low two bits pick horizontal alignment; any value other than right or centre aligns left.
  const int horizontal = style_ & 0x3;
  if (horizontal == kRight)
    flags |= Qt::AlignRight;
  else if (horizontal == kCentre)
    flags |= Qt::AlignHCenter;
  else
    flags |= Qt::AlignLeft;
  if (style_ & kCentreVertical)
    flags |= Qt::AlignVCenter | Qt::TextSingleLine;
  else
    flags |= Qt::AlignTop;
  if (!(style_ & kNoPrefix)) flags |= Qt::TextShowMnemonic;
  // Text wraps only when no ellipsis, vertical-centre or frame bit is set.
  if (!(style_ & (kEllipsisMask | kCentreVertical | kFrame))) flags |= Qt::TextWordWrap;
  return flags;
}

QString CTransparentStatic::DisplayText() const {
  const int ellipsis = style_ & kEllipsisMask;
  if (ellipsis == 0) return text_;
  const Qt::TextElideMode mode = ellipsis == kPathEllipsis ? Qt::ElideMiddle : Qt::ElideRight;
  // Elided against the current width at every paint, so a resize re-fits the text.
  return QFontMetrics(font()).elidedText(text_, mode, width());
}

void CTransparentStatic::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setFont(font());
  p.setPen(colour_);
  p.drawText(rect(), DrawFlags(), DisplayText());
}

void CTransparentStatic::changeEvent(QEvent* event) {
  // A new font changes the text's extent, so the parent must clear what the old glyphs covered.
  if (event->type() == QEvent::FontChange) RepaintParent();
  QWidget::changeEvent(event);
}

// Without a background of its own the old text would stay: the parent paints over it first.
void CTransparentStatic::RepaintParent() {
  // geometry() is in parent coordinates, so only this label's area of the parent is redrawn.
  if (parentWidget()) parentWidget()->update(geometry());
  update();
}

}  // namespace zorvan
