// What assistive technology and the keyboard need from every window: accessible names and descriptions in
// the console's language, the skinned controls' values through Qt's accessibility interfaces, keyboard
// reach with a visible focus mark, and accelerators on dialog buttons. One table names the controls by
// their resource numbers, so the windows themselves stay as they are.
#pragma once

#include <QObject>
#include <QPointer>
#include <QRect>

#include "core/protocol/edition.h"

class QPushButton;
class QWidget;

namespace zorvan {

struct ConsoleState;

// Registers the accessible interfaces of the skinned controls; once per process, later calls do nothing.
void InstallAccessibleControls();

// Names, descriptions, keyboard reach and accelerators of every control under `window`, in `lang`.
void DressForAccessibility(QWidget* window, UiLanguage lang);

// Where the accelerator of dialog button `b` shows, in the button's pixels: under the caption's letter, or
// the key itself beside a caption that lacks the letter (a Chinese caption takes a digit). Empty when the
// button has none or the style hides accelerators.
QRect AcceleratorMark(const QPushButton* b);

// The accessible name the table gives control `id` of the window or panel `owner` (empty when none).
QString AccessibleNameFor(int owner, int id, UiLanguage lang);

// Keeps every window dressed: each window as it is shown, all of them when the console changes language.
// Draws the focus mark around the control the keyboard moved to.
class AccessibilityKeeper : public QObject {
  Q_OBJECT

 public:
  AccessibilityKeeper(ConsoleState& state, QObject* parent);
  ~AccessibilityKeeper() override;

  // Dresses every top-level window again (after a language change).
  void DressAll();
  // The focus mark's widget while it shows (for tests), else nullptr.
  QWidget* FocusMark() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void MarkFocus(QWidget* w, bool keyboard);

  ConsoleState& state_;
  QPointer<QWidget> mark_;
};

}  // namespace zorvan
