// The device settings dialogs: `SetUpDlg` (dialog 220, the J edition, with the camera section and the
// network factory reset) and `KYV_SetUp_Dlg` (dialog 122, the S edition). Both edit the same records
// through the console operations; every change is sent at once.
#pragma once

#include <QDialog>

#include <array>
#include <functional>

#include "core/operations/console_ops.h"
#include "core/operations/settings_keys.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace zorvan {

class NumEdit;
class NumSpinButton;
class Webcam_Btn;

// The resource numbers of one layout.
struct SettingsIds {
  int dialog;
  int device_mode, output, operating_mode, channels;
  int priority;   // first of eight
  int threshold;  // first of eight fields
  int threshold_spin;
  int reference, reference_spin;
  int attenuation;       // six fields: conference chairman, representative, cascade, then discussion
  int attenuation_spin;  // six spins
  int optical_delay;
  int startup, network_name, rename, factory_reset;  // factory_reset 0: absent
  std::array<int, 7> help;                            // 0: absent
  bool camera;
  bool enter_closes;
};

extern const SettingsIds kSetUpDlgIds;
extern const SettingsIds kKyvSetUpDlgIds;

class SettingsDlg : public QDialog {
  Q_OBJECT

 public:
  SettingsDlg(const SettingsIds& ids, ConsoleState& state, ConsoleOperations& ops, QWidget* parent = nullptr);

  // A numeric field and its spin, as one control.
  struct Num {
    NumEdit* edit = nullptr;
    NumSpinButton* spin = nullptr;
  };

  // Where the dialog's own messages go; a modal message box unless replaced (tests collect them).
  using MessageSink = std::function<void(QWidget* parent, const TwinText& text)>;
  void SetMessageSink(MessageSink sink) { messages_ = std::move(sink); }

  const SettingsIds& ids() const { return ids_; }
  // What the dialog edits now (unpacked when it opened).
  const SystemSettings& settings() const { return settings_; }

 signals:
  // A help button: the topic to show.
  void helpRequested(int topic);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void done(int result) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QLabel* Label(int id, const TwinText& text, int x, int y, int w, int h = 8);
  QComboBox* Combo(int id, int x, int y, int w);
  Num MakeNum(int edit_id, int spin_id, int x, int y, int w, int kind, int lo, int hi, double scale, double offset,
              const char* suffix);
  void BuildSettings();
  void BuildCamera();
  void ApplyTexts();
  void Message(const TwinText& text);
  // Enter or Escape anywhere in the dialog; true when taken.
  bool OnEnterOrEscape(int key);
  void ShowSettings();
  void ShowModeSet();
  void ShowCamera();

  void Send();
  void OnDeviceMode();
  void OnOutput();
  void OnReference();
  void OnOperatingMode();
  void OnRename();

  // Camera section.
  void ApplyMasterSlave();
  void ApplyProtocol();
  void UpdatePresetButtons();
  // One camera record field changed: `change` writes it into the console's record, which is then sent.
  void OnRecordField(const std::function<void(ConferenceRecord&)>& change);
  void OnProtocol();
  void OnCameraButton(int id, int pressed);

  const SettingsIds& ids_;
  ConsoleState& state_;
  ConsoleOperations& ops_;
  UiLanguage lang_;
  SystemSettings settings_;
  ConferenceRecord record_;
  bool loading_ = false;
  bool slave_analog_pending_ = false;  // the slave-analog message, shown once the dialog is up
  MessageSink messages_;

  QComboBox* device_mode_ = nullptr;
  QComboBox* output_ = nullptr;
  QComboBox* operating_mode_ = nullptr;
  QComboBox* channels_ = nullptr;
  std::array<QComboBox*, 8> priority_{};
  std::array<Num, 8> threshold_{};
  Num reference_;
  std::array<Num, 6> attenuation_{};
  QComboBox* optical_ = nullptr;
  QComboBox* startup_ = nullptr;
  QLineEdit* network_name_ = nullptr;
  QPushButton* rename_ = nullptr;
  QPushButton* factory_reset_ = nullptr;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  std::array<QPushButton*, 7> help_{};

  // Camera section (J only).
  std::array<Num, 8> preset_{};
  std::array<Num, 8> address_{};
  Num panoramic_preset_, panoramic_address_, response_, release_;
  QComboBox* protocol_ = nullptr;
  Num control_address_, control_speed_, control_preset_;
  std::array<Webcam_Btn*, 10> camera_buttons_{};
  QPushButton* save_ = nullptr;
  QPushButton* load_ = nullptr;
};

class SetUpDlg : public SettingsDlg {
  Q_OBJECT

 public:
  SetUpDlg(ConsoleState& state, ConsoleOperations& ops, QWidget* parent = nullptr)
      : SettingsDlg(kSetUpDlgIds, state, ops, parent) {}
};

class KYV_SetUp_Dlg : public SettingsDlg {
  Q_OBJECT

 public:
  KYV_SetUp_Dlg(ConsoleState& state, ConsoleOperations& ops, QWidget* parent = nullptr)
      : SettingsDlg(kKyvSetUpDlgIds, state, ops, parent) {}
};

}  // namespace zorvan
