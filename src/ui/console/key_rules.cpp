#include "ui/console/key_rules.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QKeyEvent>

#include "ui/console/num_edit.h"
#include "ui/console/zorvan_dlg.h"

namespace zorvan {
namespace {

constexpr const char* kRulesName = "zorvanKeyRules";

bool CommitCellEditor(QWidget* focus) {
  for (QWidget* w = focus->parentWidget(); w; w = w->parentWidget()) {
    auto* view = qobject_cast<QAbstractItemView*>(w);
    if (!view) continue;
    const QModelIndex index = view->currentIndex();
    QWidget* editor = view->indexWidget(index);
    if (!editor || (editor != focus && !editor->isAncestorOf(focus))) return false;
    QAbstractItemDelegate* delegate = view->itemDelegateForIndex(index);
    emit delegate->commitData(editor);
    if (!view->isPersistentEditorOpen(index)) emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
    return true;
  }
  return false;
}

// The context menu the Menu key asks for, where Qt puts it for that key.
void OpenContextMenu(QWidget* w, Qt::KeyboardModifiers modifiers) {
  const QPoint at = w->inputMethodQuery(Qt::ImCursorRectangle).toRect().center();
  QContextMenuEvent menu(QContextMenuEvent::Keyboard, at, w->mapToGlobal(at), modifiers);
  QApplication::sendEvent(w, &menu);  // handed on to the parents while unhandled
}

class KeyRules : public QObject {
 public:
  explicit KeyRules(QObject* parent) : QObject(parent) { setObjectName(kRulesName); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Shortcut:
        // Before the button or action it belongs to runs.
        CommitFocusedEdit();
        return false;
      case QEvent::ContextMenu:
        // The window system opens menus for the Menu key on some platforms: then the key itself is left alone.
        if (event->spontaneous() && static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard)
          platform_menu_ = true;
        return false;
      case QEvent::KeyPress:
        return OnKey(watched, static_cast<QKeyEvent*>(event));
      default:
        return false;
    }
  }

 private:
  bool OnKey(QObject* watched, QKeyEvent* key) {
    const bool platform_menu = platform_menu_;
    platform_menu_ = false;
    if (!watched->isWidgetType()) return false;
    auto* w = static_cast<QWidget*>(watched);
    switch (key->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        // Handed on to a dialog by the focused control: the default button is about to be pressed.
        if (qobject_cast<QDialog*>(w)) CommitFocusedEdit();
        return false;
      case Qt::Key_F10:
        if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::ShiftModifier) return false;
        break;
      case Qt::Key_Menu:
        if (platform_menu) return false;
        break;
      default:
        return false;
    }
    if (w->window()->windowType() == Qt::Popup) return false;
    OpenContextMenu(w, key->modifiers());
    return true;
  }

  bool platform_menu_ = false;
};

}  // namespace

bool CommitFocusedEdit() {
  QWidget* focus = QApplication::focusWidget();
  if (!focus) return false;
  if (auto* field = qobject_cast<NumEdit*>(focus)) {
    field->CommitTyped();
    return true;
  }
  if (auto* console = qobject_cast<CZorvanDlg*>(focus->window()); console && console->CommitNameField(focus))
    return true;
  return CommitCellEditor(focus);
}

bool KeepInPanel(QWidget* panel, int key) {
  if (key != Qt::Key_Return && key != Qt::Key_Enter && key != Qt::Key_Escape) return false;
  panel->setFocus(Qt::OtherFocusReason);
  return true;
}

void InstallKeyRules() {
  if (!qApp || qApp->findChild<QObject*>(kRulesName, Qt::FindDirectChildrenOnly)) return;
  qApp->installEventFilter(new KeyRules(qApp));
}

}  // namespace zorvan
