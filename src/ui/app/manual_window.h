// The user manual: where the installed one is, and the window HELP shows it in.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include "core/protocol/edition.h"

class QPushButton;
class QTextBrowser;

namespace zorvan {

// The manual's file name for a language: "manual-en.html" or "manual-zh.html".
QString ManualFileName(UiLanguage language);
// Folders that may hold the manual, in the order they are tried: next to the program's prefix
// (<bin>/../share/zorvan/manual; a build folder mirrors that in <build>/share), then the XDG data folders.
QStringList ManualFolders();
// The manual of a language from the first folder that has it; empty when none has.
QString FindManual(UiLanguage language, const QStringList& folders = ManualFolders());

// A non-modal window with the manual; links to other sites open in the desktop's browser.
class ManualWindow : public QDialog {
  Q_OBJECT

 public:
  explicit ManualWindow(QWidget* parent = nullptr);

  // Shows the manual file in the language's texts; false when the file cannot be read.
  bool Open(const QString& path, UiLanguage language);
  QTextBrowser* browser() const { return browser_; }

 private:
  QTextBrowser* browser_;
  QPushButton* external_;
  QPushButton* close_;
  QString path_;
};

}  // namespace zorvan
