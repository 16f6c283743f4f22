// What the link dialogs share: the console's dark look, its dialog font and control placement.
#pragma once

#include <QString>
#include <QWidget>

#include "core/protocol/edition.h"
#include "ui/widgets/dialog_units.h"
#include "ui/widgets/layout_zoom.h"
#include "ui/widgets/skin.h"

namespace zorvan::look {

// The dialog base font, "Arial 8", with the CJK family first for Chinese.
inline QFont DialogFont(UiLanguage lang) { return SkinFactory::Font(11, false, static_cast<int>(lang)); }

inline void Dress(QWidget* dialog, UiLanguage lang) {
  dialog->setPalette(SkinFactory::Palette());
  dialog->setAutoFillBackground(true);
  dialog->setFont(DialogFont(lang));
  FitToScreen(dialog);
}

inline QString Text(const TwinText& t, UiLanguage lang) { return QString::fromUtf8(t.Pick(lang)); }

// Names the control by its resource number and places it as the template does.
template <typename W>
W* Place(W* w, int id, int x, int y, int width, int height) {
  w->setObjectName(QString::number(id));
  w->setGeometry(dlu::Rect(x, y, width, height));
  return w;
}

}  // namespace zorvan::look
