/*
 * Builds the console's right-click menu. If an undo controller is given, its actions come first.
 * Then come a manual entry on F1, which clicks the console's help button, and an About box.
 * AttachConsoleMenu builds and fills a new menu on each request, in the language the state holds
 * at that moment.
 */
#include "ui/app/console_menu.h"

#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QMessageBox>

#include "core/protocol/version.h"
#include "ui/app/undo_controller.h"
#include "ui/console/console_app.h"
#include "ui/console/zorvan_dlg.h"
#include "ui/links/dialog_look.h"

namespace zorvan {
namespace {

// Each pair holds the Chinese text first and the English second.
constexpr TwinText kManual{"用户手册", "User manual"};
constexpr TwinText kAboutEntry{"关于 CZorvan(&A)...", "About CZorvan(&A)..."};
constexpr TwinText kAboutTitle{"关于 CZorvan", "About CZorvan"};
constexpr TwinText kSummary{"Zorvan 会议音频矩阵处理器控制台", "Control console for the Zorvan conference audio matrix processor"};
constexpr TwinText kEdition{"版别", "Edition"};
constexpr TwinText kRelease{"版本号", "Version"};
constexpr TwinText kLicence{"许可证", "Licence"};
constexpr TwinText kLicenceName{"Apache 许可证 2.0 版", "Apache License, Version 2.0"};

}  // namespace

QString AboutText(const QString& program, Edition edition, UiLanguage language) {
  // Chinese uses a full-width colon with no space after it; other languages use ": ".
  const QString colon = language == UiLanguage::kChinese ? QStringLiteral("：") : QStringLiteral(": ");
  // The box shows rich text, so the program name is HTML-escaped before it goes in.
  QString text = QStringLiteral("<p><b>%1</b><br>%2</p><p>").arg(program.toHtmlEscaped(), look::Text(kSummary, language));
  text += look::Text(kEdition, language) + colon + QString::fromLatin1(InfoFor(edition).letter) + QStringLiteral("<br>");
  text += look::Text(kRelease, language) + colon + QString::fromLatin1(ProgramVersion()) + QStringLiteral("<br>");
  text += look::Text(kLicence, language) + colon + look::Text(kLicenceName, language) + QStringLiteral("</p>");
  text += QStringLiteral("<p>© 2026 Zorvan console developers</p>");
  return text;
}

void OpenConsoleHelp(CZorvanDlg& console) {
  // Finds the help button by the object name "4880". If the console has no such button, the entry
  // does nothing.
  if (auto* help = console.findChild<QAbstractButton*>(QStringLiteral("4880"))) help->click();
}

void ShowAbout(ConsoleApp& app, CZorvanDlg& console) {
  const UiLanguage language = app.state().language;
  QMessageBox box(&console);
  box.setWindowTitle(look::Text(kAboutTitle, language));
  box.setTextFormat(Qt::RichText);
  box.setText(AboutText(QApplication::applicationName(), app.state().edition, language));
  box.setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
  box.setStandardButtons(QMessageBox::Ok);
  box.exec();
}

void FillConsoleMenu(QMenu& menu, ConsoleApp& app, CZorvanDlg& console, UndoController* undo) {
  const UiLanguage language = app.state().language;
  // With no undo controller, the menu starts at the manual entry and has no separator.
  if (undo) {
    undo->AddActions(menu);
    menu.addSeparator();
  }
  QAction* manual = menu.addAction(look::Text(kManual, language), &console, [&console] { OpenConsoleHelp(console); });
  manual->setShortcut(QKeySequence(Qt::Key_F1));
  menu.addAction(look::Text(kAboutEntry, language), &console, [&app, &console] { ShowAbout(app, console); });
}

void AttachConsoleMenu(ConsoleApp& app, CZorvanDlg& console, UndoController* undo) {
  console.setContextMenuPolicy(Qt::CustomContextMenu);
  // The handler keeps app and console by reference, so both must outlive the console's connection.
  // The click point arrives in console coordinates and is mapped to the screen before the menu
  // opens there.
  QObject::connect(&console, &QWidget::customContextMenuRequested, &console, [&app, &console, undo](const QPoint& at) {
    QMenu menu(&console);
    FillConsoleMenu(menu, app, console, undo);
    menu.exec(console.mapToGlobal(at));
  });
}

}  // namespace zorvan
