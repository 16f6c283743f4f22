// Keys that act take what is being typed first. An accelerator, a shortcut or a dialog's default button runs
// only after the focused field or table cell has committed its text, as leaving it would, in every window.
// Shift+F10 opens the focused control's context menu, as the Menu key does.
#pragma once

class QWidget;

namespace zorvan {

// Commits the text being typed in the focused control: a numeric field, a console name field or the open
// editor of a table cell. True when there was one.
bool CommitFocusedEdit();

// Sets the rules up for the whole application; once is enough, later calls do nothing.
void InstallKeyRules();

}  // namespace zorvan
