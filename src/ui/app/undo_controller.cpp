#include "ui/app/undo_controller.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>

#include "ui/console/console_app.h"
#include "ui/console/key_rules.h"
#include "ui/console/zorvan_dlg.h"

namespace zorvan {
namespace {

constexpr TwinText kUndo{"撤销", "Undo"};
constexpr TwinText kRedo{"重做", "Redo"};

bool IsRedo(const QKeyEvent* e) {
  return e->matches(QKeySequence::Redo) ||
         e->keyCombination() == QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z) ||
         e->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_Y);
}

}  // namespace

UndoController::UndoController(ConsoleApp& app, CZorvanDlg& console)
    : QObject(&console), app_(app), console_(console) {
  history_.Commit(app_.state());
  qApp->installEventFilter(this);
}

bool UndoController::InConsole(QObject* watched) const {
  auto* w = qobject_cast<QWidget*>(watched);
  return w && w->window() == &console_;
}

bool UndoController::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      auto* key = static_cast<QKeyEvent*>(event);
      if (!InConsole(watched)) break;
      // Before a focused field's own text undo: the console's undo is about parameters.
      if (key->matches(QKeySequence::Undo)) {
        Undo();
        return true;
      }
      if (IsRedo(key)) {
        Redo();
        return true;
      }
      break;
    }
    // Anywhere: a link list's popup is a window of its own, and other windows never edit the image.
    case QEvent::MouseButtonRelease:
      if (static_cast<QMouseEvent*>(event)->buttons() == Qt::NoButton) GestureEnded();
      break;
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::FocusOut:
      GestureEnded();
      break;
    default: break;
  }
  return false;
}

void UndoController::GestureEnded() {
  // After the control has handled the event and written the image.
  if (commit_queued_) return;
  commit_queued_ = true;
  QTimer::singleShot(0, this, [this] {
    commit_queued_ = false;
    history_.Commit(app_.state());
  });
}

bool UndoController::Undo() {
  // What is being typed is a step of its own: taken first, then undone with the rest.
  CommitFocusedEdit();
  // Not while a transfer owns the device's memory: the console keeps its hands off then too.
  if (app_.state().busy.load() || !history_.Undo(app_.state())) return false;
  console_.RefreshEditors();
  return true;
}

bool UndoController::Redo() {
  CommitFocusedEdit();
  if (app_.state().busy.load() || !history_.Redo(app_.state())) return false;
  console_.RefreshEditors();
  return true;
}

void UndoController::AddActions(QMenu& menu) {
  history_.Commit(app_.state());
  const UiLanguage lang = app_.state().language;
  QAction* undo = menu.addAction(QString::fromUtf8(kUndo.Pick(lang)), this, &UndoController::Undo);
  undo->setShortcut(QKeySequence::Undo);
  undo->setEnabled(history_.CanUndo(app_.state()));
  QAction* redo = menu.addAction(QString::fromUtf8(kRedo.Pick(lang)), this, &UndoController::Redo);
  redo->setShortcut(QKeySequence(Qt::ControlModifier | Qt::Key_Y));
  redo->setEnabled(history_.CanRedo(app_.state()));
}

}  // namespace zorvan
