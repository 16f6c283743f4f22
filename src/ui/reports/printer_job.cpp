/*
 * Runs one print job on a QPrinter. It sets the document name, full-page mode and landscape, lets
 * dialog_ (the system dialog unless another was given) confirm the printer, starts a painter, and
 * has ListCtrlPrint lay out and draw the chosen page range, counting pages in pages_printed_. Each
 * way it can stop returns its own Result, and a job that has already started is aborted before
 * returning.
 */
#include "ui/reports/printer_job.h"

#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <algorithm>

#include "ui/reports/list_ctrl_print.h"

namespace zorvan {

bool PrinterJob::SystemDialog(QPrinter& printer, QWidget* parent) {
  QPrintDialog dialog(&printer, parent);
  // The page-range and print-to-file choices are offered; the result is true only when the dialog
  // is accepted.
  dialog.setOption(QAbstractPrintDialog::PrintPageRange, true);
  dialog.setOption(QAbstractPrintDialog::PrintToFile, true);
  return dialog.exec() == QDialog::Accepted;
}

PrinterJob::Result PrinterJob::Print(ListCtrlPrint& list, QPrinter& printer, QWidget* parent) {
  pages_printed_ = 0;
  if (!printer.isValid()) return Result::kNotPrepared;
  printer.setDocName(document_name_);
  printer.setFullPage(true);  // the list keeps its own margins
  // Landscape unless the user picks otherwise: seventeen columns need the width to stay legible.
  printer.setPageOrientation(QPageLayout::Landscape);
  // The defaults are set before the dialog, so the user sees them and may change them.
  if (!dialog_(printer, parent)) return Result::kCancelled;
  QPainter painter;
  if (!painter.begin(&printer)) return Result::kCannotStart;
  if (!list.BeginPrinting(painter, printer)) {
    printer.abort();
    painter.end();
    return Result::kNothingToPrint;
  }
  int from = 1, to = list.PageCount();
  // The range is used only when the user chose one. A zero toPage means no upper end, and the end
  // is clamped to the page count: a range of 2 to 9 on a 5-page list prints pages 2 to 5.
  if (printer.printRange() == QPrinter::PageRange && printer.fromPage() > 0) {
    from = std::max(1, printer.fromPage());
    to = std::min(to, printer.toPage() > 0 ? printer.toPage() : to);
  }
  for (int p = from; p <= to; ++p) {
    // A new page is started only between pages, never before the first one.
    if (p > from && !printer.newPage()) {
      printer.abort();
      painter.end();
      return Result::kAborted;
    }
    list.PrintPage(painter, p);
    ++pages_printed_;
  }
  return painter.end() ? Result::kPrinted : Result::kAborted;
}

}  // namespace zorvan
