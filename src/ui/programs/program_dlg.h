// The program manager (dialog 214): recall, store and delete the device's thirty programs, and move one
// program or all of them between the device and files on this computer. Modal, opened by the console's
// program button.
#pragma once

#include <QDialog>

class QButtonGroup;
class QGroupBox;
class QPushButton;
class QRadioButton;
class QTableWidget;
class QTableWidgetItem;

namespace zorvan {

class ConsoleApp;
class CZorvanDlg;
class ProgramFiles;

class ProgramDlg : public QDialog {
  Q_OBJECT

 public:
  ProgramDlg(ConsoleApp& app, CZorvanDlg& console, ProgramFiles& files, QWidget* parent = nullptr);

  // 1-30.
  int SelectedProgram() const { return selected_ + 1; }
  // 0 recall, 1 store.
  int DeviceAction() const;
  // 0-3: load one, save one, load all, save all.
  int PcAction() const;
  void ApplyLanguage();

 private:
  void BuildGrid();
  void FillNames();
  void ApplyLocks();
  void SetDeviceAction(int action);
  void SetNameCell(int program, const QString& text);
  void OnSelectionChanged();
  void OnCellEdited(QTableWidgetItem* item);
  void OnPerform();
  void OnDelete();
  void OnPcAction();

  ConsoleApp& app_;
  CZorvanDlg& console_;
  ProgramFiles& files_;
  int selected_ = 0;        // 0-29
  bool filling_ = false;    // cell texts set here, not typed
  QGroupBox* device_group_ = nullptr;
  QGroupBox* pc_group_ = nullptr;
  QRadioButton* recall_ = nullptr;
  QRadioButton* store_ = nullptr;
  QTableWidget* grid_ = nullptr;
  QPushButton* perform_ = nullptr;
  QPushButton* delete_ = nullptr;
  QRadioButton* pc_[4] = {};
  QPushButton* ok_ = nullptr;
};

}  // namespace zorvan
