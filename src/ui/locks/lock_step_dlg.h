// The small modal dialogs of the lock password chain. Each ends with the number of the button that closed
// it (0 for the close box or Escape, kRefused when its OK found the entries wrong); `LockChain` decides
// what opens next. The dialogs that check or store a password do so themselves, through the console's
// operations, and keep no copy of it.
#pragma once

#include <QDialog>

#include <initializer_list>

#include "core/protocol/edition.h"

class QLabel;
class QPushButton;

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

class LockStepDlg : public QDialog {
  Q_OBJECT

 public:
  enum Outcome { kClosed = 0, kOk = 1, kExit = 2, kRefused = 3, kFirst = 1000, kSecond = 1001 };

  LockStepDlg(int id, const TwinText& caption, int width, int height, std::initializer_list<StepItem> items,
              ConsoleState& state, ConsoleOperations& ops, QWidget* parent);

 protected:
  // Button 1; the plain steps just end with it.
  virtual void OnOk() { done(kOk); }
  // Enter presses OK in the steps that take a password; elsewhere only the focused button.
  void MakeOkDefault();
  PassWordEdit* Entry(int id) const;
  QString EntryText(int id) const;

  ConsoleState& state_;
  ConsoleOperations& ops_;
};

// "Lock": no password is set; open the lock dialog freely or set a password first.
class NoPWLockDlg : public LockStepDlg {
  Q_OBJECT
 public:
  NoPWLockDlg(ConsoleState& state, ConsoleOperations& ops, QWidget* parent);
};

// "Password setup": two equal entries of six characters store the password.
class SetPWDlg : public LockStepDlg {
  Q_OBJECT
 public:
  SetPWDlg(ConsoleState& state, ConsoleOperations& ops, QWidget* parent);

 protected:
  void OnOk() override;
};

class SetPWErrorDlg : public LockStepDlg {
  Q_OBJECT
 public:
  SetPWErrorDlg(ConsoleState& state, ConsoleOperations& ops, QWidget* parent);
};

// "LOCK": the entry must equal the device's password exactly.
class InPutPWDlg : public LockStepDlg {
  Q_OBJECT
 public:
  InPutPWDlg(ConsoleState& state, ConsoleOperations& ops, QWidget* parent);

 protected:
  void OnOk() override;
};

class InputPWErrorDlg : public LockStepDlg {
  Q_OBJECT
 public:
  InputPWErrorDlg(ConsoleState& state, ConsoleOperations& ops, QWidget* parent);
};

// "Lock change": change the locked items, the password, or clear it.
class MDLockDlg : public LockStepDlg {
  Q_OBJECT
 public:
  MDLockDlg(ConsoleState& state, ConsoleOperations& ops, QWidget* parent);
};

// "Password change": two equal entries of six characters replace the password.
class MDPWDlg : public LockStepDlg {
  Q_OBJECT
 public:
  MDPWDlg(ConsoleState& state, ConsoleOperations& ops, QWidget* parent);

 protected:
  void OnOk() override;
};

class MDOKDlg : public LockStepDlg {
  Q_OBJECT
 public:
  MDOKDlg(ConsoleState& state, ConsoleOperations& ops, QWidget* parent);
};

class MDPWErrorDlg : public LockStepDlg {
  Q_OBJECT
 public:
  MDPWErrorDlg(ConsoleState& state, ConsoleOperations& ops, QWidget* parent);
};

// " Unlock password": Yes clears the password and sends the record with six spaces.
class ClearPWDlg : public LockStepDlg {
  Q_OBJECT
 public:
  ClearPWDlg(ConsoleState& state, ConsoleOperations& ops, QWidget* parent);

 protected:
  void OnOk() override;
};

class ClearPWOKDlg : public LockStepDlg {
  Q_OBJECT
 public:
  ClearPWOKDlg(ConsoleState& state, ConsoleOperations& ops, QWidget* parent);
};

}  // namespace zorvan
