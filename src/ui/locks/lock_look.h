// What the lock dialogs add to the dialogs' dark look.
#pragma once

#include <QPalette>
#include <QWidget>

#include "ui/widgets/skin.h"

namespace zorvan::look {

// Text in the skin's bright colour whatever the desktop's theme: a label under a style sheet takes the
// application's palette rather than its dialog's, and a theme's dark text on the skin's dark face is
// unreadable.
inline void BrightText(QWidget* label) {
  QPalette p = label->palette();
  for (auto group : {QPalette::Active, QPalette::Inactive})
    p.setColor(group, QPalette::WindowText, SkinFactory::Colour(SkinColour::kText));
  p.setColor(QPalette::Disabled, QPalette::WindowText, SkinFactory::Colour(SkinColour::kTextDim));
  label->setPalette(p);
}

}  // namespace zorvan::look
