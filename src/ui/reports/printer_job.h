// Drives one print job: the system print dialog (its page range and its print-to-file choice), the
// document, the page loop and the abort.
#pragma once

#include <QString>
#include <functional>

class QPrinter;
class QWidget;

namespace zorvan {

class ListCtrlPrint;

class PrinterJob {
 public:
  enum class Result { kPrinted, kCancelled, kNothingToPrint, kNotPrepared, kCannotStart, kAborted };

  // Runs the dialog on the printer; returns whether the user chose to print. Replaceable for tests.
  using Dialog = std::function<bool(QPrinter& printer, QWidget* parent)>;
  static bool SystemDialog(QPrinter& printer, QWidget* parent);

  explicit PrinterJob(QString document_name, Dialog dialog = SystemDialog)
      : document_name_(std::move(document_name)), dialog_(std::move(dialog)) {}

  // Prints the list's pages in the chosen range.
  Result Print(ListCtrlPrint& list, QPrinter& printer, QWidget* parent);
  int PagesPrinted() const { return pages_printed_; }

 private:
  QString document_name_;
  Dialog dialog_;
  int pages_printed_ = 0;
};

}  // namespace zorvan
