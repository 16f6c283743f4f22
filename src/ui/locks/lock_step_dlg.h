// The small modal dialogs of the lock password chain: one dialog class, each step a row of one table.
// A step ends with the number of the button that closed it (0 for the close box or Escape, kRefused when
// its OK found the entries wrong); `LockChain` decides what opens next. The steps that check or store a
// password do so themselves, through the console's operations, and keep no copy of it.
#pragma once

#include <QDialog>
#include <span>

#include "core/protocol/edition.h"
#include "ui/locks/lock_chain.h"

namespace zorvan {

struct ConsoleState;
class ConsoleOperations;
class PassWordEdit;

// One control of a step dialog, placed in dialog units as its template does.
struct StepItem {
  enum Kind { kLabel, kButton, kHiddenButton, kEntry };
  Kind kind;
  int id;
  int x, y, w, h;
  TwinText text;
};

// What a step's OK (button 1) does before the step ends.
enum class StepOk {
  kEnd,            // nothing: the step just ends with kOk
  kStorePair,      // two equal entries of six characters store the password
  kCheckPassword,  // the entry must equal the device's password exactly
  kClearPassword,  // clears the password; the record goes out with six spaces
};

struct LockStep {
  LockStage stage;
  int id;  // the dialog's resource number
  TwinText caption;
  int width, height;  // dialog units
  std::span<const StepItem> items;
  StepOk ok;
};

// The step shown at `stage`, or nullptr for the stages that are not password steps.
const LockStep* LockStepOf(LockStage stage);

class LockStepDlg : public QDialog {
  Q_OBJECT

 public:
  enum Outcome { kClosed = 0, kOk = 1, kExit = 2, kRefused = 3, kFirst = 1000, kSecond = 1001 };

  LockStepDlg(const LockStep& step, ConsoleState& state, ConsoleOperations& ops, QWidget* parent);

 private:
  void OnOk();
  QString EntryText(int id) const;
  int FitOneLineTexts(int width_px);

  StepOk ok_;
  ConsoleState& state_;
  ConsoleOperations& ops_;
};

}  // namespace zorvan
