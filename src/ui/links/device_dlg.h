// The device dialog (221): change the connected device's RS-485 ID, or switch to another device on the bus.
// The dialog only chooses; the console runs the change or the reconnect.
#pragma once

#include <QDialog>

#include <cstdint>

class QComboBox;
class QPushButton;
class QRadioButton;

namespace zorvan {

struct ConsoleState;

struct DeviceChoice {
  enum Action { kNone, kChange, kReconnect };
  Action action = kNone;  // kNone: closed without OK
  uint8_t id = 0;         // the ID chosen beside the chosen radio; 0 if its list is empty
};

class DeviceDlg : public QDialog {
  Q_OBJECT

 public:
  explicit DeviceDlg(ConsoleState& state, QWidget* parent = nullptr);

  const DeviceChoice& Choice() const { return choice_; }
  void ApplyLanguage();

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void OnOk();

  ConsoleState& state_;
  DeviceChoice choice_;
  QRadioButton* change_ = nullptr;
  QComboBox* new_id_ = nullptr;
  QRadioButton* reconnect_ = nullptr;
  QComboBox* other_id_ = nullptr;
  QPushButton* ok_ = nullptr;
};

}  // namespace zorvan
