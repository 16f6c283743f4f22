// The console's parameter files through the desktop's file dialogs: one program as a scene file, all
// thirty as a bank file. Failures are reported in the console's words; a refused file changes nothing.
#pragma once

#include <QObject>
#include <QString>

#include <functional>

#include "ui/console/core_headers.h"

class QWidget;

namespace zorvan {

class ConsoleApp;
class CZorvanDlg;

// What a file dialog is asked for. `pattern` is "<folder>/*<extension>": the dialog opens in the folder
// and lists files of that extension.
struct FileRequest {
  enum Kind { kOpen, kSave };
  Kind kind = kOpen;
  QString pattern;
};

// Runs a file dialog; the chosen path, or an empty text when cancelled. Replaced in tests.
using FileChooser = std::function<QString(QWidget* parent, const FileRequest& request)>;

// Cancelling the bank save after a read of all programs: the device keeps its programs.
inline constexpr TwinText kMsgBankNotSaved{"程序文件没有保存，设备中的程序没有改变。",
                                           "The programs were not saved to a file; the programs in the device "
                                           "are unchanged."};
inline constexpr TwinText kMsgReplaceFile{"文件已存在，要替换它吗？", "The file already exists. Replace it?"};

// The desktop's dialog: opens in the pattern's folder with the extension's filter; the save form asks before
// replacing a file, including one named by the extension the console appends.
QString RunFileDialog(QWidget* parent, const FileRequest& request, UiLanguage language);
// The save form's last word: a chosen name with another suffix gets `extension` appended when written, and
// that file may exist. False when the user does not want it replaced.
bool ConfirmAppendedName(QWidget* parent, const QString& path, const QString& extension, UiLanguage language);

class ProgramFiles : public QObject {
  Q_OBJECT

 public:
  // Saves the bank when a read of all programs ends, as long as this object lives.
  ProgramFiles(ConsoleApp& app, CZorvanDlg& console);

  void SetFileChooser(FileChooser chooser) { chooser_ = std::move(chooser); }

  // The program manager's four PC actions. The first three return true when they completed.
  bool LoadScene(QWidget* parent);
  bool SaveScene(QWidget* parent);
  bool LoadBankAndWriteAll(QWidget* parent);
  // Starts the read; the bank save dialog follows when the last record has arrived. False without a link.
  bool ReadAllPrograms();
  // The bank save, as after a read of all programs.
  void SaveBank(QWidget* parent);

 signals:
  // After the bank save dialog has closed, whatever came of it.
  void bankSaveEnded(bool saved);

 private:
  QString Choose(QWidget* parent, FileRequest::Kind kind, const QString& pattern);
  void Report(QWidget* parent, const FileOutcome& out);

  ConsoleApp& app_;
  CZorvanDlg& console_;
  FileChooser chooser_;
};

}  // namespace zorvan
