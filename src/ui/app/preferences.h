// What the console remembers between runs (QSettings, per user): the last link, address, serial port and
// device ID, the window position and the language. Nothing secret is kept here.
#pragma once

#include <QByteArray>

#include <optional>

#include "ui/console/zorvan_dlg.h"

class QSettings;

namespace zorvan {

struct Preferences {
  CZorvanDlg::LinkMemory link;
  QByteArray geometry;                 // QWidget::saveGeometry
  std::optional<UiLanguage> language;  // none stored yet
};

Preferences LoadPreferences(QSettings& settings);
void SavePreferences(QSettings& settings, const Preferences& p);

}  // namespace zorvan
