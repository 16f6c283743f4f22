// The lock dialog (113): the input and output function locks and the system locks. It edits a working
// copy; OK writes the flags, queues the lock record (sent only with a link) and has the console apply the
// locks; the close box discards the changes.
#pragma once

#include <QDialog>

#include <functional>
#include <map>

#include "core/operations/locks.h"

class QCheckBox;

namespace zorvan {

struct ConsoleState;
class ConsoleOperations;

class LockDataDlg : public QDialog {
  Q_OBJECT

 public:
  // `apply_locks` re-enables or disables everything the flags govern (the console's ApplyFunctionLocks).
  LockDataDlg(ConsoleState& state, ConsoleOperations& ops, std::function<void()> apply_locks,
              QWidget* parent = nullptr);

  // The check box of flag k (5000-5014, 5020-5029, 5040-5048).
  static int BoxOf(int flag);

 private:
  void OnBox(int flag, bool on);
  void OnSelectAll(int box, bool on);
  void OnOk();
  void Refresh();

  ConsoleState& state_;
  ConsoleOperations& ops_;
  std::function<void()> apply_locks_;
  LockEditor editor_;
  std::map<int, QCheckBox*> boxes_;  // by flag
  QCheckBox* all_inputs_ = nullptr;
  QCheckBox* all_outputs_ = nullptr;
  QCheckBox* all_system_ = nullptr;
};

}  // namespace zorvan
