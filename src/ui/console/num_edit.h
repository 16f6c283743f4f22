// The numeric field and its spin button as Qt controls; the value rules live in NumField/NumSpin.
#pragma once

#include <QBasicTimer>
#include <QLineEdit>
#include <QWidget>

#include <string>

#include "ui/console/core_headers.h"

namespace zorvan {

class NumEdit : public QLineEdit {
  Q_OBJECT

 public:
  explicit NumEdit(QWidget* parent = nullptr);

  NumField& field() { return field_; }
  void SetKind(int kind, const std::string& suffix = {});
  void SetRange(int minimum, int maximum) { field_.SetRange(minimum, maximum); }
  void SetScale(double scale) { field_.SetScale(scale); }
  void SetOffset(double offset) { field_.SetOffset(offset); }
  void SetLanguage(UiLanguage lang);
  bool SetValue(int raw);
  int GetValue();
  void SetLocked(bool locked);
  // Shows what the field holds now.
  void Sync();
  // Commits typed text now, as losing the focus does (a dialog closing, say); tells the owner when it did.
  void CommitTyped();

 signals:
  // A typed value was committed, or the wheel turned.
  void committed();
  // Up/Down pressed in the field: the spin steps.
  void stepRequested(int delta);
  void outOfRange();

 protected:
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  NumField field_;
};

class NumSpinButton : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 12;

  explicit NumSpinButton(QWidget* parent = nullptr);

  NumSpin& spin() { return spin_; }
  void SetBuddy(NumEdit* buddy);
  // Lays out the buddy and this button in one template rectangle, the button at its right edge.
  void PlaceWithBuddy(const QRect& r);
  NumEdit* Buddy() const { return buddy_; }
  void SetRange(int minimum, int maximum);
  int GetPos() { return spin_.GetPos(); }
  // False (nothing changes) outside the range.
  bool SetPos(int raw);
  void SetLocked(bool locked);
  // One step as a click or an arrow key makes it.
  void Step(int delta);

 signals:
  void changed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void timerEvent(QTimerEvent* event) override;

 private:
  void StepOnce(int delta);

  NumSpin spin_;
  NumEdit* buddy_ = nullptr;
  QBasicTimer repeat_;
  // While an arrow is held the value runs with the repeat; the owner is told on this slower beat only.
  QBasicTimer notify_;
  int held_delta_ = 0;
  int repeats_ = 0;  // repeats since the press
  int pressed_half_ = 0;  // +1 upper, -1 lower, 0 none
};

}  // namespace zorvan
