// The console's right-click menu: undo and redo, the user manual and the About box. Linux desktops give a
// window no system menu, so About lives here.
#pragma once

#include <QString>

#include "core/protocol/edition.h"

class QMenu;

namespace zorvan {

class CZorvanDlg;
class ConsoleApp;
class UndoController;

// Program, edition, release and licence, as the About box shows them (rich text).
QString AboutText(const QString& program, Edition edition, UiLanguage language);

// Fills the menu as a right click on the console shows it; `undo` may be null.
void FillConsoleMenu(QMenu& menu, ConsoleApp& app, CZorvanDlg& console, UndoController* undo);

// Opens that menu on a right click on the console or on a control without a menu of its own.
void AttachConsoleMenu(ConsoleApp& app, CZorvanDlg& console, UndoController* undo);

// What the HELP button does (F1 too): the help file or the manual of the console's language.
void OpenConsoleHelp(CZorvanDlg& console);

// The About box, modal over the console.
void ShowAbout(ConsoleApp& app, CZorvanDlg& console);

}  // namespace zorvan
