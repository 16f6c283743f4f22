/*
 * Connects the console's scene and bank file operations to the desktop's file dialogs. Choose asks
 * the replaceable chooser for a path, where empty means cancelled. The path goes to the core as
 * native bytes, and a failed outcome is shown through the console's Inform. A read of all programs
 * is only started by ReadAllPrograms. When the notifier later reports kAllProgramsRead, a deferred
 * SaveBank keeps asking for a bank file until one is written or the user cancels. bankSaveEnded
 * then reports which of the two happened.
 */
#include "ui/programs/program_files.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QTimer>

#include "ui/console/console_app.h"
#include "ui/console/zorvan_dlg.h"

namespace zorvan {
namespace {

// File names go to the core as the bytes the file system uses.
std::string NativePath(const QString& path) { return QFile::encodeName(path).toStdString(); }

}  // namespace

// The pattern supplies the folder, and its file-name part is the filter. Dropping the "*" gives
// the extension with its dot, and dropping the dot gives the default suffix.
QString RunFileDialog(QWidget* parent, const FileRequest& request, UiLanguage language) {
  const QFileInfo pattern(request.pattern);
  const QString filter = pattern.fileName();  // "*.dia1s"
  const QString extension = filter.mid(1);    // ".dia1s"
  const bool save = request.kind == FileRequest::kSave;
  QFileDialog dialog(parent);
  dialog.setDirectory(pattern.absolutePath());
  dialog.setNameFilter(filter);
  dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
  // The dialog then asks about the name with the extension, which is the file the console writes.
  if (save) dialog.setDefaultSuffix(extension.mid(1));
  // Empty when cancelled or when no file was chosen.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  const QString path = dialog.selectedFiles().constFirst();
  if (save && !ConfirmAppendedName(parent, path, extension, language)) return {};
  return path;
}

bool ConfirmAppendedName(QWidget* parent, const QString& path, const QString& extension, UiLanguage language) {
  // The name the console will actually write, built from native bytes by WithExtension and decoded
  // back for comparison.
  const QString written = QFile::decodeName(WithExtension(NativePath(path), NativePath(extension)).c_str());
  // No question when the written name is the chosen one or does not exist yet. The dialog has
  // already asked about the chosen one.
  if (written == path || !QFileInfo::exists(written)) return true;
  const auto answer = QMessageBox::question(parent, QString::fromUtf8(kTitleWarning.Pick(language)),
                                            QString::fromUtf8(kMsgReplaceFile.Pick(language)) + "\n" + written);
  return answer == QMessageBox::Yes;
}

ProgramFiles::ProgramFiles(ConsoleApp& app, CZorvanDlg& console)
    : QObject(&console), app_(app), console_(console) {
  // The language is read at each call, so later dialogs follow a language change.
  chooser_ = [this](QWidget* parent, const FileRequest& request) {
    return RunFileDialog(parent, request, app_.state().language);
  };
  connect(&app_.notifier(), &QtNotifier::note, this, [this](int note, int, int) {
    // Out of the notification first: the save dialog runs modally.
    if (static_cast<Note>(note) == Note::kAllProgramsRead)
      QTimer::singleShot(0, this, [this] { SaveBank(&console_); });
  });
}

QString ProgramFiles::Choose(QWidget* parent, FileRequest::Kind kind, const QString& pattern) {
  // With no chooser set, the result is empty, which every caller treats as a cancel.
  return chooser_ ? chooser_(parent, FileRequest{kind, pattern}) : QString();
}

void ProgramFiles::Report(QWidget* parent, const FileOutcome& out) {
  // Silent for kNone. Otherwise the second text is the reason when there is one, else the path.
  if (out.error == FileError::kNone) return;
  // The document's text, then which file and why.
  console_.Inform(parent, MessageFor(out.error), QString::fromStdString(out.reason.empty() ? out.path : out.reason));
}

bool ProgramFiles::LoadScene(QWidget* parent) {
  const QString path = Choose(parent, FileRequest::kOpen, console_.paths().scene_pattern);
  if (path.isEmpty()) return false;
  const FileOutcome out = app_.operations().LoadScene(NativePath(path));
  if (!out.done) {
    Report(parent, out);
    return false;
  }
  // After a successful load the console redraws from its image, reapplies function locks and shows
  // the status as taken from a file, in that order.
  console_.RefreshFromImage();
  console_.ApplyFunctionLocks();
  console_.UpdateStatus(StatusMode::kFromFile);
  return true;
}

bool ProgramFiles::SaveScene(QWidget* parent) {
  const QString path = Choose(parent, FileRequest::kSave, console_.paths().scene_pattern);
  if (path.isEmpty()) return false;
  const FileOutcome out = app_.operations().SaveScene(NativePath(path));
  if (!out.done) {
    Report(parent, out);
    return false;
  }
  console_.UpdateStatus(StatusMode::kFromFile);
  return true;
}

bool ProgramFiles::LoadBankAndWriteAll(QWidget* parent) {
  // Needs an open link before any file is asked for. Report is silent on success because of its
  // kNone check.
  if (!app_.operations().LinkOpen()) return false;
  const QString path = Choose(parent, FileRequest::kOpen, console_.paths().bank_pattern);
  if (path.isEmpty()) return false;
  const FileOutcome out = app_.operations().LoadBankAndWriteAll(NativePath(path));
  Report(parent, out);
  return out.done;
}

bool ProgramFiles::ReadAllPrograms() { return app_.operations().ReadAllPrograms(); }

// Each failed write is reported and the dialog opens again. Only a cancel, with kMsgBankNotSaved,
// or a successful write ends the loop, and each of them emits bankSaveEnded once.
void ProgramFiles::SaveBank(QWidget* parent) {
  // The programs just read exist nowhere else on this side: a failed write asks again.
  for (;;) {
    const QString path = Choose(parent, FileRequest::kSave, console_.paths().bank_pattern);
    if (path.isEmpty()) {
      console_.Inform(parent, kMsgBankNotSaved);
      emit bankSaveEnded(false);
      return;
    }
    const FileOutcome out = app_.operations().SaveBank(NativePath(path));
    if (out.done) {
      emit bankSaveEnded(true);
      return;
    }
    Report(parent, out);
  }
}

}  // namespace zorvan
