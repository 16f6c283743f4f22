// What the console remembers between runs (QSettings, per user): the last link, address, serial port and
// device ID, the window position and the device's code page for names. Nothing secret is kept here. The
// language is not among them: every start is in English unless that run is given --lang.
#pragma once

#include <QByteArray>

#include <string>

#include "ui/console/zorvan_dlg.h"

class QSettings;

namespace zorvan {

struct Preferences {
  CZorvanDlg::LinkMemory link;
  QByteArray geometry;                 // QWidget::saveGeometry
  // The device's code page for program names (an iconv name, "device/nameEncoding"); GBK unless set.
  std::string name_encoding = "GBK";
};

Preferences LoadPreferences(QSettings& settings);
void SavePreferences(QSettings& settings, const Preferences& p);

}  // namespace zorvan
