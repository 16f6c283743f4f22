/*
 * Runs the lock windows as a chain of dialogs, one per stage. Each finished dialog's outcome goes
 * through NextLockStage to choose the next stage, until a stage with no dialog (kEnd) stops the
 * chain. Only one dialog at a time is held in current_. AttachLockWindows makes the chain a named
 * child of the console and wires the console's lock opener and lock-warning hook to it;
 * LockChainOf finds the chain again by that name.
 */
#include "ui/links/core_state.h"  // first: see there
#include "ui/locks/lock_chain.h"

#include <QDialog>

#include <mutex>

#include "ui/console/console_app.h"
#include "ui/console/zorvan_dlg.h"
#include "ui/locks/lock_data_dlg.h"
#include "ui/locks/lock_step_dlg.h"
#include "ui/locks/set_warn_dlg.h"

namespace zorvan {

LockStage FirstLockStage(ConsoleState& state) {
  std::scoped_lock lock(state.image_lock);
  // No stored password starts at kNoPWLock; otherwise the password must be entered first.
  return state.locks.password.empty() ? LockStage::kNoPWLock : LockStage::kInPutPW;
}

// A lookup in a fixed table of (stage, outcome) to next-stage entries; any pair not in the table
// ends the chain. Example: kSetPW with kRefused goes to kSetPWError and with kOk goes to
// kLockData, while kInPutPW with kSecond is not listed and gives kEnd.
LockStage NextLockStage(LockStage stage, int outcome) {
  using S = LockStage;
  using O = LockStepDlg::Outcome;
  struct Step {
    S from;
    int outcome;
    S to;
  };
  static constexpr Step kSteps[] = {
      {S::kNoPWLock, O::kFirst, S::kLockData},      {S::kNoPWLock, O::kSecond, S::kSetPW},
      {S::kSetPW, O::kOk, S::kLockData},            {S::kSetPW, O::kRefused, S::kSetPWError},
      {S::kSetPW, O::kFirst, S::kNoPWLock},         {S::kSetPWError, O::kOk, S::kSetPW},
      {S::kInPutPW, O::kOk, S::kMDLock},            {S::kInPutPW, O::kRefused, S::kInputPWError},
      {S::kInputPWError, O::kOk, S::kInPutPW},      {S::kMDLock, O::kOk, S::kLockData},
      {S::kMDLock, O::kFirst, S::kMDPW},            {S::kMDLock, O::kSecond, S::kClearPW},
      {S::kMDPW, O::kOk, S::kMDOK},                 {S::kMDPW, O::kRefused, S::kMDPWError},
      {S::kMDPW, O::kFirst, S::kMDLock},            {S::kMDOK, O::kOk, S::kLockData},
      {S::kMDPWError, O::kOk, S::kMDPW},            {S::kClearPW, O::kOk, S::kClearPWOK},
      {S::kClearPW, O::kFirst, S::kMDLock},         {S::kClearPWOK, O::kOk, S::kLockData},
  };
  for (const Step& s : kSteps)
    if (s.from == stage && s.outcome == outcome) return s.to;
  return S::kEnd;
}

LockChain::LockChain(ConsoleState& state, ConsoleOperations& ops, std::function<void()> apply_locks,
                     QWidget* owner)
    : QObject(owner), state_(state), ops_(ops), apply_locks_(std::move(apply_locks)), owner_(owner) {}

void LockChain::Start() {
  // A second Start while a dialog is open brings that dialog forward instead of opening another.
  if (Running() && current_) {
    current_->raise();
    current_->activateWindow();
    return;
  }
  Open(FirstLockStage(state_));
}

void LockChain::StartFreely() {
  Start();
  // At the no-password stage, its dialog is finished at once with kFirst. By the table that leads
  // to kLockData, through finished, OnFinished and Open.
  if (stage_ == LockStage::kNoPWLock && current_) current_->done(LockStepDlg::kFirst);
}

void LockChain::StartAt(LockStage stage) {
  // Does nothing while Running() reports true.
  if (Running()) return;
  Open(stage);
}

// kLockData gets a LockDataDlg, and a stage with a LockStepOf entry gets a LockStepDlg. Any other
// stage, kEnd included, leaves current_ null and opens nothing. stageChanged is emitted either
// way.
void LockChain::Open(LockStage stage) {
  stage_ = stage;
  QDialog* dlg = nullptr;
  if (stage == LockStage::kLockData)
    dlg = new LockDataDlg(state_, ops_, apply_locks_, owner_);
  else if (const LockStep* step = LockStepOf(stage))
    dlg = new LockStepDlg(*step, state_, ops_, owner_);
  current_ = dlg;
  if (dlg) {
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowModality(Qt::ApplicationModal);
    connect(dlg, &QDialog::finished, this, &LockChain::OnFinished);
    dlg->show();
  }
  emit stageChanged(stage);
}

void LockChain::OnFinished(int outcome) {
  // The closing dialog deletes itself once its own handling is over.
  const LockStage next = stage_ == LockStage::kLockData ? LockStage::kEnd : NextLockStage(stage_, outcome);
  current_ = nullptr;
  Open(next);
}

LockChain* AttachLockWindows(ConsoleApp& app, CZorvanDlg& console) {
  CZorvanDlg* c = &console;
  // The console is the QObject parent, so the chain lives and dies with it.
  auto* chain = new LockChain(app.state(), app.operations(), [c] { c->ApplyFunctionLocks(); }, c);
  chain->setObjectName("lockChain");
  console.SetWindowOpener(ConsoleWindow::kLock, [chain](QWidget*) { chain->Start(); });
  ConsoleState* state = &app.state();
  // Each warning opens a new self-deleting, application-modal window in the language current at
  // that moment.
  console.SetLockWarner([state](QWidget* parent, LockWarning which) {
    auto* dlg = new Set_Warn_Dlg(which, state->language, parent);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowModality(Qt::ApplicationModal);
    dlg->show();
  });
  return chain;
}

}  // namespace zorvan

namespace zorvan {

// Finds the chain only as a direct child named "lockChain", which is the name AttachLockWindows
// gives it; the result is null if none was attached.
LockChain* LockChainOf(CZorvanDlg& console) {
  return console.findChild<LockChain*>("lockChain", Qt::FindDirectChildrenOnly);
}

}  // namespace zorvan
