// The transfer progress window (105): a modeless notice that blinks while a whole-program transfer runs,
// keeps the main window disabled, reports the end and hides itself.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <chrono>

namespace zorvan {

struct ConsoleState;
class FontStatic;

struct DisplayTimings {
  std::chrono::milliseconds tick{200};       // blink and busy check
  std::chrono::milliseconds end_hold{2000};  // end notice shown before hiding
};

class DisplayDlg : public QDialog {
  Q_OBJECT

 public:
  // Created once, hidden; `owner` is the window kept disabled while a transfer runs.
  DisplayDlg(ConsoleState& state, QWidget* owner, DisplayTimings timings = {});

  // After a bulk action has queued its packets.
  void ShowTransfer();
  // At the end, and when the link is lost or closed.
  void HideTransfer();

  bool IsShown() const { return isVisible(); }
  QString Notice() const;
  QColor NoticeColour() const;
  bool Ending() const { return hold_.isActive(); }

 public Q_SLOTS:
  // One timer turn: blink while the busy flag is set, otherwise show the end notice and hide after a while.
  void Tick();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  ConsoleState& state_;
  QPointer<QWidget> owner_;
  FontStatic* notice_ = nullptr;
  QTimer tick_;
  QTimer hold_;
  bool blink_ = false;
};

}  // namespace zorvan
