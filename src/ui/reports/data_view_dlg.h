// The parameter report window (dialog 106): every parameter of the sixteen channels in one table, with
// print, export to a spreadsheet and close. Opened modally from the console's report button; it shows the
// console's image as it is when the window opens, never asking the device.
#pragma once

#include <QDialog>
#include <ctime>
#include <functional>

#include "core/report/report_table.h"
#include "ui/reports/printer_job.h"

class QPushButton;
class QTableWidget;

namespace zorvan {

struct ConsoleState;

class DataViewDlg : public QDialog {
  Q_OBJECT

 public:
  // What the window asks of the world; tests replace them.
  struct Hooks {
    PrinterJob::Dialog print_dialog = PrinterJob::SystemDialog;
    // The chosen path, empty when cancelled; Qt's dialog asks before overwriting.
    std::function<QString(QWidget* parent, const QString& proposed)> save_dialog;
    std::function<void(QWidget* parent, const QString& text)> message;
    std::function<std::tm()> now;
  };

  explicit DataViewDlg(ConsoleState& state, QWidget* parent = nullptr);
  DataViewDlg(ConsoleState& state, Hooks hooks, QWidget* parent = nullptr);

  const ReportTable& Table() const { return table_; }
  QTableWidget* TableView() const { return view_; }
  UiLanguage Language() const { return lang_; }

 public Q_SLOTS:
  void Print();
  void Export();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Fill();

  ConsoleState& state_;
  Hooks hooks_;
  UiLanguage lang_;
  ReportTable table_;
  std::string program_name_;
  QTableWidget* view_ = nullptr;
  bool placed_ = false;
};

// The export dialog as the console shows it: "导出" / "Export", the spreadsheet filter and all files,
// default suffix "xlsx".
QString RunExportSaveDialog(QWidget* parent, UiLanguage lang, const QString& proposed);

}  // namespace zorvan
