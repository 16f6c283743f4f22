// The warning (232) the console shows instead of a locked dialog: the device ID or the settings.
#pragma once

#include <QDialog>

#include "core/protocol/edition.h"
#include "ui/console/console_hooks.h"

namespace zorvan {

class Set_Warn_Dlg : public QDialog {
  Q_OBJECT

 public:
  Set_Warn_Dlg(LockWarning which, UiLanguage lang, QWidget* parent = nullptr);

  static TwinText Text(LockWarning which);
};

}  // namespace zorvan
