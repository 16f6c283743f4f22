// The report window (its table, buttons, export and print) and the paginated printout read back from PDF.
#include "ui/reports/data_view_dlg.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QHeaderView>
#include <QPainter>
#include <QPdfWriter>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTableWidget>
#include <sstream>

#include "core/operations/locks.h"
#include "core/protocol/bytes.h"
#include "core/protocol/console_state.h"
#include "core/report/report_export.h"
#include "core/comma_locale.h"
#include "report_support.h"
#include "ui/reports/list_ctrl_print.h"
#include "ui/reports/report_pdf.h"

namespace zorvan {
namespace {

// Fixed to 2027-01-02 03:04:05 so the outputs that carry the time are known: the export test
// expects the proposed name 20270102030405.xlsx and the print test looks for 2027-01-02 03:04:05.
std::tm FixedTime() {
  std::tm t{};
  t.tm_year = 2027 - 1900, t.tm_mon = 0, t.tm_mday = 2, t.tm_hour = 3, t.tm_min = 4, t.tm_sec = 5;
  return t;
}

// Holds what the dialog's hooks saw (message texts, the file name the save dialog was offered) and
// the answers those hooks give back.
struct Recorder {
  QStringList messages;
  QString proposed;
  QString answer;  // the save dialog's answer
  QString pdf;     // where the print dialog sends the job; empty cancels
};

// The hooks capture `r` by reference, so `r` must outlive every dialog built with them; messages
// are recorded rather than shown, and the save dialog notes the proposed name before returning
// `answer`.
DataViewDlg::Hooks HooksFor(Recorder& r) {
  DataViewDlg::Hooks h;
  h.now = FixedTime;
  h.message = [&r](QWidget*, const QString& text) { r.messages << text; };
  h.save_dialog = [&r](QWidget*, const QString& proposed) {
    r.proposed = proposed;
    return r.answer;
  };
  // An empty `pdf` returns false, which the dialog treats as a cancelled print; otherwise the job
  // is redirected to that PDF file so the printout can be read back.
  h.print_dialog = [&r](QPrinter& printer, QWidget*) {
    if (r.pdf.isEmpty()) return false;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(r.pdf);
    return true;
  };
  return h;
}

class DataViewTest : public ::testing::Test {
 protected:
  // On top of the start defaults, input 0 gets the name O'Neil in an 8-byte field and the program
  // gets the name Hall, which ends the printout's title. The output-gain lock is set so that a
  // Lock cell appears in the table.
  DataViewTest() {
    SetStartDefaults(state);
    TextToField("O'Neil", state.image.Record(Region::kInput, 0), 8);
    TextToField("Hall", state.records.program_name.data(), kNameSize);
    state.locks.flags[lock::kOutputGain] = 1;
  }
  ConsoleState state;
  Recorder rec;
  test::ScratchDir dir;
};

// Finds a child by its object name, which is the control id in decimal. When the child is absent
// the test fails, and the function returns null.
template <typename W>
W* Control(QWidget& window, int id) {
  W* w = window.findChild<W*>(QString::number(id));
  EXPECT_NE(w, nullptr) << id;
  return w;
}

TEST_F(DataViewTest, ShowsTheCoreTableWithItsTitlesAndButtonsInBothLanguages) {
  struct Case {
    UiLanguage lang;
    const char* caption;
    const char* print;
    const char* close;
    const char* exporter;
    const char* lock;
  };
  // Each language gets a fresh dialog. The column titles and widths are the same in both
  // languages, and each of the 71 × 17 cells must equal BuildReportTable's text for the same
  // image, locks and language.
  for (const Case& c : {Case{UiLanguage::kEnglish, "Data View", "print", "close", "Export Excel", "Lock"},
                        Case{UiLanguage::kChinese, "参数值显示", "打印", "关闭", "导出Excel", "锁定"}}) {
    state.language = c.lang;
    DataViewDlg dlg(state, HooksFor(rec));
    EXPECT_EQ(dlg.windowTitle(), QString::fromUtf8(c.caption));
    EXPECT_EQ(Control<QPushButton>(dlg, 1366)->text(), QString::fromUtf8(c.print));
    EXPECT_EQ(Control<QPushButton>(dlg, 1368)->text(), QString::fromUtf8(c.close));
    EXPECT_EQ(Control<QPushButton>(dlg, 1369)->text(), QString::fromUtf8(c.exporter));
    auto* view = Control<QTableWidget>(dlg, 1367);
    ASSERT_EQ(view->columnCount(), 17);
    ASSERT_EQ(view->rowCount(), 71);
    EXPECT_TRUE(view->showGrid());
    EXPECT_EQ(view->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(view->horizontalHeaderItem(0)->text(), "Type");
    EXPECT_EQ(view->columnWidth(0), 130);
    EXPECT_EQ(view->horizontalHeaderItem(16)->text(), "CH_8");
    EXPECT_EQ(view->columnWidth(16), 72);
    const ReportTable want = BuildReportTable(state.image, state.locks, c.lang);
    for (int r = 0; r < 71; ++r)
      for (int col = 0; col < 17; ++col)
        ASSERT_EQ(view->item(r, col)->text().toStdString(), want.rows[r][col]) << r << "," << col;
    EXPECT_EQ(view->item(0, 1)->text(), "O'Neil");
    EXPECT_EQ(view->item(2, 9)->text(), QString::fromUtf8(c.lock));
  }
}

// Qt takes the C library's locale from the environment; the window once showed "0,0dB" under a
// decimal-comma locale while zorvanctl report printed "0.0dB". Both show the table's own texts now.
TEST_F(DataViewTest, ShowsTheSameNumbersInADecimalCommaLocale) {
  // Switches the C library to a decimal-comma locale for this scope. Every value column must still
  // use points, so the regex below fails the test on any digit-comma-digit.
  test::CommaLocale comma;
  if (!comma.active()) GTEST_SKIP() << "no decimal-comma locale here (scripts/setup.sh generates de_DE.UTF-8)";
  // Gives input 1 a gain whose cell, at row 2 column 2, is negative and fractional, so a comma
  // would show there if the locale leaked in.
  state.image.SetI16(Region::kInput, 1, in_field::kGain, 265);
  DataViewDlg dlg(state, HooksFor(rec));
  auto* view = Control<QTableWidget>(dlg, 1367);
  EXPECT_EQ(view->item(2, 1)->text(), "0.0dB");
  EXPECT_EQ(view->item(2, 2)->text(), "-3.5dB");
  EXPECT_EQ(view->item(5, 1)->text(), "0.000ms");
  for (int r = 0; r < view->rowCount(); ++r)
    for (int c = 1; c < view->columnCount(); ++c)
      EXPECT_FALSE(QRegularExpression("[0-9],[0-9]").match(view->item(r, c)->text()).hasMatch())
          << r << "," << c << ": " << view->item(r, c)->text().toStdString();
}

TEST_F(DataViewTest, OpensAtTheScreensTopLeftAndCloses) {
  DataViewDlg dlg(state, HooksFor(rec));
  const QSize size = dlg.size();
  const QRect room = dlg.screen()->availableGeometry();
  dlg.show();
  // Once shown, the dialog sits at the top-left corner of the screen's available area, not
  // centred.
  EXPECT_EQ(dlg.pos(), room.topLeft());
  // Its own size where the screen holds it with a title bar; on a narrower screen (this one) no wider than
  // the screen, the table scrolling.
  if (room.width() >= size.width() + 8 && room.height() >= size.height() + 36) {
    EXPECT_EQ(dlg.size(), size);
  } else {
    EXPECT_LE(dlg.width(), room.width());
    EXPECT_LE(dlg.height(), room.height());
    EXPECT_LT(dlg.width(), size.width());
  }
  // The close button hides the dialog and ends it as accepted, not rejected.
  Control<QPushButton>(dlg, 1368)->click();
  EXPECT_FALSE(dlg.isVisible());
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
}

TEST_F(DataViewTest, ExportProposesTheTimeAndWritesTheSpreadsheet) {
  DataViewDlg dlg(state, HooksFor(rec));
  // The scratch directory starts empty, so this folder does not exist yet, and a successful export
  // has to create it.
  rec.answer = QString::fromStdString(dir.File("new folder/report.xlsx"));
  Control<QPushButton>(dlg, 1369)->click();
  // The proposed name is the fixed time written as YYYYMMDDhhmmss, followed by .xlsx.
  EXPECT_EQ(rec.proposed, "20270102030405.xlsx");
  ASSERT_EQ(rec.messages.size(), 1);
  EXPECT_EQ(rec.messages[0], "The export was saved to " + rec.answer + "!");
  // The spreadsheet is compared with the TSV of the very table the dialog holds; CheckXlsx returns
  // OK when the two agree.
  std::ostringstream tsv;
  WriteReportTsv(dlg.Table(), tsv);
  test::WriteText(dir.File("want.tsv"), tsv.str());
  EXPECT_EQ(test::CheckXlsx(rec.answer.toStdString(), dir.File("want.tsv")), "OK");
}

TEST_F(DataViewTest, CancelledOrFailedExportsLeaveNoFile) {
  DataViewDlg dlg(state, HooksFor(rec));
  // An empty answer counts as a cancelled save dialog: no message is shown and no file is written.
  rec.answer.clear();
  Control<QPushButton>(dlg, 1369)->click();
  EXPECT_TRUE(rec.messages.isEmpty());
  // A directory cannot be written as a file, so the export reports a failure naming the path, and
  // the scratch directory stays empty.
  rec.answer = QString::fromStdString(dir.path().string());  // a folder
  Control<QPushButton>(dlg, 1369)->click();
  ASSERT_EQ(rec.messages.size(), 1);
  EXPECT_TRUE(rec.messages[0].startsWith("The export failed: ")) << rec.messages[0].toStdString();
  EXPECT_TRUE(rec.messages[0].contains(rec.answer));
  EXPECT_EQ(dir.EntryCount(), 0u);
}

TEST_F(DataViewTest, PrintsTheTableThroughThePrintDialog) {
  DataViewDlg dlg(state, HooksFor(rec));
  // `rec.pdf` is still empty at this point, so the print hook returns false.
  Control<QPushButton>(dlg, 1366)->click();  // cancelled
  EXPECT_EQ(dir.EntryCount(), 0u);
  rec.pdf = QString::fromStdString(dir.File("printed.pdf"));
  Control<QPushButton>(dlg, 1366)->click();
  EXPECT_TRUE(rec.messages.isEmpty());
  // The page count read back from the PDF gives the expected Page 1 of N text. That text must
  // appear along with the title ending in the program name, the fixed time, a column title, an
  // input name, a row label and the footer.
  const int pages = test::PdfPages(dir.File("printed.pdf"));
  ASSERT_GE(pages, 1);
  const std::string text = test::PdfText(dir.File("printed.pdf"));
  const std::string numbering = "Page 1 of " + std::to_string(pages);
  for (const char* want : {"Parameter report - Hall", "2027-01-02 03:04:05", numbering.c_str(), "CH_A", "O'Neil",
                           "EQ9 Q", "KYV540 Version:S-SV1.10"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  // Landscape by default.
  std::string info;
  // The page width exceeding its height in pdfinfo's Page size line shows that the default
  // orientation is landscape.
  test::RunCommand("pdfinfo '" + dir.File("printed.pdf") + "'", info);
  const auto size = info.find("Page size:");
  ASSERT_NE(size, std::string::npos);
  double w = 0, h = 0;
  std::sscanf(info.c_str() + size, "Page size: %lf x %lf", &w, &h);
  EXPECT_GT(w, h);
}

TEST_F(DataViewTest, APrintThatCannotStartSaysSo) {
  DataViewDlg dlg(state, HooksFor(rec));
  // The target's parent is an ordinary file, so the PDF cannot be created; the dialog must report
  // this in exactly one message.
  rec.pdf = "/etc/passwd/printed.pdf";
  Control<QPushButton>(dlg, 1366)->click();
  EXPECT_EQ(rec.messages, QStringList{"Printing could not be started."});
}

// The page height that gives the printout exactly `rows` rows per page.
double PageHeightFor(const ReportTable& table, const PrintTexts& texts, int rows) {
  // Lays the table out on a 210 mm wide page into a memory buffer. It tries heights from 60 to 400
  // mm in 0.5 mm steps and returns the first height that gives exactly `rows` rows per page, or 0
  // if none does. Only BeginPrinting runs, so nothing is drawn.
  for (double h = 60; h <= 400; h += 0.5) {
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    QPdfWriter writer(&sink);
    writer.setPageSize(QPageSize(QSizeF(210, h), QPageSize::Millimeter));
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    QPainter painter(&writer);
    ListCtrlPrint print;
    print.SetList(&table);
    print.SetTexts(texts);
    print.BeginPrinting(painter, writer);
    if (print.RowsPerPage() == rows) return h;
  }
  return 0;
}

// One pagination check: the table's row count, the number of pages expected, and a row label that
// must appear on the last page.
struct PaginationCase {
  int rows;
  int pages;
  const char* last_page_first_label;
};

TEST(ReportPrintout, PagesRoundUpAndCarryTheirRows) {
  ParameterImage image;
  SetFactoryDefaults(image);
  const ReportTable report = BuildReportTable(image, LockFlags{}, UiLanguage::kEnglish);
  const PrintTexts texts = ReportPrintTexts(Edition::kS, UiLanguage::kEnglish, "", FixedTime());
  // At the height that fits 40 rows per page, 71 rows need 2 pages (40 + 31), 80 rows fill exactly
  // 2, and 40 rows fit on 1.
  const double height = PageHeightFor(report, texts, 40);
  ASSERT_GT(height, 0);
  const PaginationCase cases[] = {{71, 2, "EQ2 Gain"}, {80, 2, "EQ2 Gain"}, {40, 1, "Name"}};
  for (const auto& c : cases) {
    // Each case works on a copy of the report, cut down or padded with rows of seventeen x cells
    // to the case's row count; at 71 the copy is unchanged.
    ReportTable t = report;
    t.rows.resize(static_cast<size_t>(c.rows), std::vector<std::string>(17, "x"));
    test::ScratchDir dir;
    int pages = 0;
    const ExportOutcome o = WriteReportPdf(t, texts, dir.File("p.pdf"), {210, height}, &pages);
    ASSERT_TRUE(o.done) << o.reason;
    EXPECT_EQ(pages, c.pages) << c.rows;
    EXPECT_EQ(test::PdfPages(dir.File("p.pdf")), c.pages) << c.rows;
    // Only the last page's text is read. With 40 rows per page, page 2 starts at row 40, labelled
    // EQ2 Gain; in the one-page case the last page is page 1, whose first row is Name.
    const std::string last = test::PdfText(dir.File("p.pdf"), c.pages, c.pages);
    EXPECT_NE(last.find("Page " + std::to_string(c.pages) + " of " + std::to_string(c.pages)), std::string::npos);
    EXPECT_NE(last.find(c.last_page_first_label), std::string::npos) << last;
    if (c.pages == 2) {
      EXPECT_EQ(last.find("EQ1 FQCY"), std::string::npos);  // row 39 stays on page 1
    }
  }
}

TEST(ReportPrintout, ColumnsFollowTheScreenProportions) {
  ParameterImage image;
  SetFactoryDefaults(image);
  const ReportTable t = BuildReportTable(image, LockFlags{}, UiLanguage::kEnglish);
  QBuffer sink;
  sink.open(QIODevice::WriteOnly);
  QPdfWriter writer(&sink);
  writer.setPageMargins(QMarginsF(0, 0, 0, 0));
  QPainter painter(&writer);
  ListCtrlPrint print;
  print.SetList(&t);
  ASSERT_TRUE(print.BeginPrinting(painter, writer));
  // ColumnEdges gives each column's right edge in device units. The label column's width over the
  // first channel column's width must keep the screen's ratio of 130 to 72, and the last edge must
  // reach the right side of the print area.
  const auto& e = print.ColumnEdges();
  const double label = e[0] - print.PrintArea().left();
  const double channel = e[1] - e[0];
  EXPECT_NEAR(label / channel, 130.0 / 72.0, 0.01);
  EXPECT_NEAR(e.back(), print.PrintArea().left() + print.PrintArea().width(), 1);
  // 10 mm margins.
  EXPECT_NEAR(print.PrintArea().left(), writer.logicalDpiX() * 10 / 25.4, 1);
}

TEST(ReportPrintout, EmptyTextsPrintNoHeaderPageNumberOrFooter) {
  ParameterImage image;
  SetFactoryDefaults(image);
  const ReportTable t = BuildReportTable(image, LockFlags{}, UiLanguage::kEnglish);
  test::ScratchDir dir;
  // A default PrintTexts leaves the header, page number and footer empty; only page 1 of the
  // result is read back.
  ASSERT_TRUE(WriteReportPdf(t, PrintTexts{}, dir.File("bare.pdf")).done);
  const std::string text = test::PdfText(dir.File("bare.pdf"), 1, 1);
  EXPECT_NE(text.find("CH_A"), std::string::npos);
  EXPECT_EQ(text.find("Page"), std::string::npos);
  EXPECT_EQ(text.find("report"), std::string::npos);
  // The column-title row then moves up to the top margin: it is the first text on the page.
  EXPECT_EQ(text.find_first_not_of(" \n"), text.find("Type"));
}

// A table that has a column but no rows reports not done and leaves no file behind.
TEST(ReportPrintout, NothingToPrintWithoutRows) {
  ReportTable empty;
  empty.columns.push_back({"Type", 130, ReportAlign::kCenter});
  test::ScratchDir dir;
  const ExportOutcome o = WriteReportPdf(empty, {}, dir.File("e.pdf"));
  EXPECT_FALSE(o.done);
  EXPECT_EQ(dir.EntryCount(), 0u);
}

}  // namespace
}  // namespace zorvan
