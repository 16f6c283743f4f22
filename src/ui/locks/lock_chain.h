// The lock button's chain of password dialogs ending in the lock dialog, and the lock windows' place in
// the console.
//
// How a window honours the locks: the flags live in ConsoleState::locks (with ConsoleState::fixed_locks)
// and change when the lock dialog is confirmed and whenever a lock record arrives from the device.
//  - Read a flag with IsLocked(state.locks, lock::k...) while holding state.image_lock.
//  - Check the system locks (load, save, delete, device ID, setting) when the action is asked for, not
//    only when the window opens: the device may have sent new locks in between.
//  - A window that shows function-locked values re-reads the flags when the console refreshes after a
//    program read (CZorvanDlg::programRead) and when the console calls ConsolePanel::ApplyLocks.
//  - Whoever changes the flags calls CZorvanDlg::ApplyFunctionLocks(), the one routine that updates the
//    console, its strips and grid and every panel; the lock dialog does so on OK.
#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QDialog;
class QWidget;

namespace zorvan {

struct ConsoleState;
class ConsoleOperations;
class ConsoleApp;
class CZorvanDlg;

// The steps of the chain; kEnd when it is closed.
enum class LockStage {
  kEnd,
  kNoPWLock,
  kSetPW,
  kSetPWError,
  kInPutPW,
  kInputPWError,
  kMDLock,
  kMDPW,
  kMDOK,
  kMDPWError,
  kClearPW,
  kClearPWOK,
  kLockData,
};

// Where the lock button leads: the free choice without a password, else the password entry.
LockStage FirstLockStage(ConsoleState& state);
// The step after `stage` closed with `outcome` (a LockStepDlg::Outcome; the lock dialog ends the chain).
LockStage NextLockStage(LockStage stage, int outcome);

// Runs the chain: each step is an application-modal dialog that closes before the next one opens. Start
// returns at once, so the console's event loop (and a test) keeps running while the user answers.
class LockChain : public QObject {
  Q_OBJECT

 public:
  LockChain(ConsoleState& state, ConsoleOperations& ops, std::function<void()> apply_locks, QWidget* owner);

  // Opens the first step; while the chain runs, raises its dialog instead.
  void Start();
  // As Start, then "NO PASSWORD" when no password is set: the lock dialog without a bypass.
  void StartFreely();
  // Opens one password step directly, as the chain would reach it (for screenshots and checks).
  void StartAt(LockStage stage);
  bool Running() const { return stage_ != LockStage::kEnd; }
  LockStage Stage() const { return stage_; }
  QDialog* Current() const { return current_; }

 signals:
  void stageChanged(LockStage stage);

 private:
  void Open(LockStage stage);
  void OnFinished(int outcome);

  ConsoleState& state_;
  ConsoleOperations& ops_;
  std::function<void()> apply_locks_;
  QWidget* owner_;
  LockStage stage_ = LockStage::kEnd;
  QPointer<QDialog> current_;
};

// Registers the lock button's chain and the locked-function warning with the console; Qt owns both.
LockChain* AttachLockWindows(ConsoleApp& app, CZorvanDlg& console);
// The chain AttachLockWindows registered with this console, if any.
LockChain* LockChainOf(CZorvanDlg& console);

}  // namespace zorvan
