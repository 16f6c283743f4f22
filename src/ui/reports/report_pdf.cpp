#include "ui/reports/report_pdf.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <memory>

#include "ui/reports/list_ctrl_print.h"

namespace zorvan {
namespace {

// Fonts need a Qt application; a command-line caller has none and no display, so it gets an off-screen one
// that lives as long as the process.
void EnsureApplication() {
  if (QCoreApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static int argc = 1;
  static char name[] = "zorvanctl";
  static char* argv[] = {name, nullptr};
  static auto* app = new QGuiApplication(argc, argv);
  (void)app;
}

}  // namespace

ExportOutcome WriteReportPdf(const ReportTable& table, const PrintTexts& texts, const std::string& path, PdfPage page,
                             int* pages_printed) {
  EnsureApplication();
  if (pages_printed) *pages_printed = 0;
  // The PDF writer reports no write errors: the document is made in memory and saved by the one file
  // writer, which checks every write, the flush and the rename.
  QByteArray bytes;
  {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setPageSize(QPageSize(QSizeF(page.width_mm, page.height_mm), QPageSize::Millimeter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setTitle(QString::fromStdString(texts.header).section(QLatin1Char('\n'), 0, 0));
    writer.setCreator(QString::fromStdString(texts.footer));
    QPainter painter;
    ExportOutcome failed;
    failed.path = path;
    if (!painter.begin(&writer)) {
      failed.reason = "cannot write " + path + ": the PDF could not be started";
      return failed;
    }
    ListCtrlPrint print;
    print.SetList(&table);
    print.SetTexts(texts);
    const int pages = print.PrintAll(painter, writer);
    const bool ended = painter.end();
    if (pages_printed) *pages_printed = pages;
    if (pages == 0) {
      failed.reason = "cannot write " + path + ": the report has no rows";
      return failed;
    }
    if (!ended || bytes.isEmpty()) {
      failed.reason = "cannot write " + path + ": the PDF could not be finished";
      return failed;
    }
  }
  return SaveExportBytes(path, std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

}  // namespace zorvan
