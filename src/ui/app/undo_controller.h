// Undo and redo for the console window: Ctrl+Z, Ctrl+Shift+Z and Ctrl+Y, and entries for its context menu.
// A gesture ends when the mouse button, a key or the wheel is let go anywhere in the console; what it
// changed in the image becomes one step of the core's history.
#pragma once

#include <QObject>

#include "core/operations/edit_history.h"

class QMenu;

namespace zorvan {

class ConsoleApp;
class CZorvanDlg;

class UndoController : public QObject {
  Q_OBJECT

 public:
  UndoController(ConsoleApp& app, CZorvanDlg& console);

  bool Undo();
  bool Redo();
  EditHistory& history() { return history_; }
  // The two entries for a context menu, enabled as the history allows.
  void AddActions(QMenu& menu);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool InConsole(QObject* watched) const;
  void GestureEnded();

  ConsoleApp& app_;
  CZorvanDlg& console_;
  EditHistory history_;
  bool commit_queued_ = false;
};

}  // namespace zorvan
