/*
 * Finds the installed HTML manual and shows it in a non-modal dialog. ManualFileName picks the
 * file for a language, ManualFolders lists the folders to search, and FindManual returns the first
 * readable copy as an absolute path. ManualWindow::Open then loads that path into the window's
 * text browser and relabels the title and buttons in the same language. The browser button only
 * has a file to hand to the desktop after an Open call has succeeded.
 */
#include "ui/app/manual_window.h"
#include "ui/links/dialog_look.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QVBoxLayout>

namespace zorvan {
namespace {

constexpr TwinText kManualTitle{"用户手册", "User manual"};
constexpr TwinText kOpenInBrowser{"在浏览器中打开(&B)", "Open in &browser"};
constexpr TwinText kClose{"关闭(&C)", "&Close"};

}  // namespace

QString ManualFileName(UiLanguage language) {
  return language == UiLanguage::kChinese ? QStringLiteral("manual-zh.html") : QStringLiteral("manual-en.html");
}

QStringList ManualFolders() {
  QStringList folders;
  const QDir bin(QCoreApplication::applicationDirPath());
  // Both paths are relative to the executable's folder, so /opt/x/bin gives
  // /opt/x/share/zorvan/manual and /opt/share/zorvan/manual; cleanPath folds the "..".
  for (const char* up : {"../share/zorvan/manual", "../../share/zorvan/manual"})
    folders << QDir::cleanPath(bin.filePath(QString::fromLatin1(up)));
  for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation))
    folders << QDir(data).filePath(QStringLiteral("zorvan/manual"));
  // A data folder that equals a prefix folder is kept only at its first, earlier position.
  folders.removeDuplicates();
  return folders;
}

QString FindManual(UiLanguage language, const QStringList& folders) {
  const QString name = ManualFileName(language);
  for (const QString& folder : folders) {
    const QFileInfo file(QDir(folder).filePath(name));
    // The first folder with a readable regular file wins, and anything else under that name is
    // skipped.
    if (file.isFile() && file.isReadable()) return file.absoluteFilePath();
  }
  return {};
}

ManualWindow::ManualWindow(QWidget* parent)
    : QDialog(parent), browser_(new QTextBrowser(this)), external_(new QPushButton(this)), close_(new QPushButton(this)) {
  setObjectName(QStringLiteral("manual"));
  setModal(false);
  browser_->setObjectName(QStringLiteral("manualText"));
  browser_->setOpenExternalLinks(true);
  auto* buttons = new QDialogButtonBox(this);
  buttons->addButton(external_, QDialogButtonBox::ActionRole);
  buttons->addButton(close_, QDialogButtonBox::RejectRole);
  // QDialog::close only hides the window, so the console can find it later and reuse it.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
  connect(external_, &QPushButton::clicked, this,
          [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(path_)); });
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(browser_);
  layout->addWidget(buttons);
  // A reading width for the text and its 640-pixel pictures, within the screen.
  QSize size(900, 760);
  // For example, a 1280x720 free area bounds the window to 1152x648, so it opens at 900x648.
  if (const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen())
    size = size.boundedTo(screen->availableGeometry().size() * 9 / 10);
  resize(size);
}

bool ManualWindow::Open(const QString& path, UiLanguage language) {
  const QFileInfo file(path);
  if (!file.isFile() || !file.isReadable()) return false;
  // The path is stored absolute so that the browser button opens the same file later.
  path_ = file.absoluteFilePath();
  setWindowTitle(look::Text(kManualTitle, language));
  external_->setText(look::Text(kOpenInBrowser, language));
  close_->setText(look::Text(kClose, language));
  browser_->setAccessibleName(look::Text(kManualTitle, language));
  browser_->setSource(QUrl::fromLocalFile(path_));
  // A file that reads but yields an empty document still counts as a failure.
  return !browser_->document()->isEmpty();
}

}  // namespace zorvan
