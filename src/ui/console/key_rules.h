// Keys that act take what is being typed first. An accelerator, a shortcut or a dialog's default button runs
// only after the focused field or table cell has committed its text, as leaving it would, in every window.
// Shift+F10 opens the focused control's context menu, as the Menu key does.
#pragma once

class QWidget;

namespace zorvan {

// Commits the text being typed in the focused control: a numeric field, a console name field or the open
// editor of a table cell. True when there was one.
bool CommitFocusedEdit();

// Enter or Escape in a panel the console shows: the focus moves to the panel itself, which commits the field
// being typed in and keeps the keyboard in the panel; nothing is pressed or closed. False for other keys.
bool KeepInPanel(QWidget* panel, int key);

// Sets the rules up for the whole application; once is enough, later calls do nothing.
void InstallKeyRules();

}  // namespace zorvan
