/*
 * Shows a read-only table of the report that BuildReportTable makes from a snapshot of the console
 * image. The snapshot is taken once, under image_lock, when the window is built. Print and Export
 * both work from that stored table and program name, not from live state. Hooks let the print
 * dialog, save dialog, message box and clock be replaced, and Completed fills any left empty with
 * the desktop versions. The window is sized to the sum of the column widths and moved to the
 * screen's top-left on its first show.
 */
#include "ui/reports/data_view_dlg.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QTableWidget>
#include <QVBoxLayout>
#include <mutex>

#include "core/protocol/bytes.h"
#include "core/protocol/data_conver.h"
#include "core/text/names.h"
#include "core/protocol/console_state.h"
#include "core/report/report_export.h"
#include "ui/links/dialog_look.h"
#include "ui/links/message_box.h"
#include "ui/reports/list_ctrl_print.h"

namespace zorvan {
namespace {

constexpr int kPrintButton = 1366, kTable = 1367, kCloseButton = 1368, kExportButton = 1369;

constexpr TwinText kPrintText{"打印", "print"};
constexpr TwinText kCloseText{"关闭", "close"};
constexpr TwinText kExportText{"导出Excel", "Export Excel"};
constexpr TwinText kSaveTitle{"导出", "Export"};
constexpr TwinText kSaveFilter{"Excel文件(*.xlsx)", "Excel files (*.xlsx)"};
constexpr TwinText kAllFilter{"所有文件(*)", "All files (*)"};
constexpr TwinText kPrintFailed{"打印无法开始。", "Printing could not be started."};
constexpr TwinText kPrintError{"Error", "Error"};

// localtime_r fills a local tm, so no shared static result is used.
std::tm LocalNow() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  return t;
}

// Only empty hooks are replaced. The message hook passes the same UTF-8 text as both languages, so
// it is shown as given.
DataViewDlg::Hooks Completed(DataViewDlg::Hooks h, UiLanguage lang) {
  if (!h.print_dialog) h.print_dialog = PrinterJob::SystemDialog;
  if (!h.save_dialog)
    h.save_dialog = [lang](QWidget* parent, const QString& proposed) {
      return RunExportSaveDialog(parent, lang, proposed);
    };
  if (!h.message)
    h.message = [lang](QWidget* parent, const QString& text) {
      const QByteArray utf8 = text.toUtf8();
      ShowMessage(parent, lang, TwinText{utf8.constData(), utf8.constData()});
    };
  if (!h.now) h.now = LocalNow;
  return h;
}

}  // namespace

// Opens in the home folder with the proposed name preselected. The default suffix adds ".xlsx"
// when the typed name has no suffix. Returns empty on cancel.
QString RunExportSaveDialog(QWidget* parent, UiLanguage lang, const QString& proposed) {
  QFileDialog dialog(parent, look::Text(kSaveTitle, lang), QDir::homePath());
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters({look::Text(kSaveFilter, lang), look::Text(kAllFilter, lang)});
  dialog.setDefaultSuffix(QStringLiteral("xlsx"));
  dialog.selectFile(proposed);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

DataViewDlg::DataViewDlg(ConsoleState& state, QWidget* parent) : DataViewDlg(state, Hooks{}, parent) {}

// The language is fixed here, so a later console language change does not alter an open report.
DataViewDlg::DataViewDlg(ConsoleState& state, Hooks hooks, QWidget* parent)
    : QDialog(parent), state_(state), lang_(state.language) {
  hooks_ = Completed(std::move(hooks), lang_);
  setObjectName(QStringLiteral("106"));
  setWindowTitle(look::Text(kReportCaption, lang_));
  setFont(look::DialogFont(lang_));

  view_ = new QTableWidget(this);
  view_->setObjectName(QString::number(kTable));
  view_->setShowGrid(true);
  view_->setSelectionBehavior(QAbstractItemView::SelectRows);
  view_->setSelectionMode(QAbstractItemView::SingleSelection);
  view_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  view_->verticalHeader()->hide();
  // Rows are the font height plus 6 pixels tall.
  view_->verticalHeader()->setDefaultSectionSize(view_->fontMetrics().height() + 6);
  view_->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
  view_->horizontalHeader()->setHighlightSections(false);
  // Reached by Tab and scrolled with the arrow and page keys; Tab goes on to the buttons.
  view_->setFocusPolicy(Qt::StrongFocus);
  view_->setTabKeyNavigation(false);

  auto button = [&](int id, const TwinText& text) {
    auto* b = new QPushButton(look::Text(text, lang_), this);
    b->setObjectName(QString::number(id));
    // No button becomes the default on focus, so Enter does not print, export or close.
    b->setAutoDefault(false);
    return b;
  };
  QPushButton* print = button(kPrintButton, kPrintText);
  QPushButton* exporter = button(kExportButton, kExportText);
  QPushButton* close = button(kCloseButton, kCloseText);
  connect(print, &QPushButton::clicked, this, &DataViewDlg::Print);
  connect(exporter, &QPushButton::clicked, this, &DataViewDlg::Export);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(print);
  buttons->addWidget(exporter);
  buttons->addWidget(close);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(view_, 1);
  layout->addLayout(buttons);

  // Must come before the width sum below, which reads table_.columns.
  Fill();
  // Every column visible: the on-screen widths plus the frame and a vertical scroll bar.
  int width = 0;
  for (const auto& c : table_.columns) width += c.width;
  // The 24 pixels are room for the vertical scroll bar. For example, columns summing to 900 with a
  // 1-pixel frame and 9-pixel margins give 900 + 2 + 24 + 18 = 944 wide by 640 tall.
  resize(width + 2 * view_->frameWidth() + 24 + layout->contentsMargins().left() + layout->contentsMargins().right(),
         640);
  FitToScreen(this);
}

// The table and program name are built under the lock and the widget is filled after it is
// released. A row with fewer cells than columns leaves the rest empty.
void DataViewDlg::Fill() {
  {
    std::scoped_lock lock(state_.image_lock);
    table_ = BuildReportTable(state_.image, state_.locks, lang_, state_.name_encoding);
    program_name_ = ProgramNameText(state_.records.program_name.data(), state_.name_encoding);
  }
  view_->setColumnCount(static_cast<int>(table_.columns.size()));
  view_->setRowCount(static_cast<int>(table_.rows.size()));
  for (int c = 0; c < static_cast<int>(table_.columns.size()); ++c) {
    auto* title = new QTableWidgetItem(QString::fromStdString(table_.columns[c].title));
    title->setTextAlignment(Qt::AlignCenter);
    view_->setHorizontalHeaderItem(c, title);
    view_->setColumnWidth(c, table_.columns[c].width);
  }
  for (int r = 0; r < static_cast<int>(table_.rows.size()); ++r)
    for (int c = 0; c < static_cast<int>(table_.rows[r].size()); ++c) {
      auto* item = new QTableWidgetItem(QString::fromStdString(table_.rows[r][c]));
      item->setTextAlignment(Qt::AlignCenter);
      view_->setItem(r, c, item);
    }
}

// Only the first show moves the window, so showing it again keeps where the user put it.
void DataViewDlg::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (placed_) return;
  placed_ = true;
  if (QScreen* s = screen()) move(s->availableGeometry().topLeft());
}

void DataViewDlg::Print() {
  ListCtrlPrint list;
  list.SetList(&table_);
  // The print texts take the edition, the snapshot's program name and the time from the now hook.
  list.SetTexts(ReportPrintTexts(state_.edition, lang_, program_name_, hooks_.now()));
  QPrinter printer(QPrinter::HighResolution);
  PrinterJob job(look::Text(kReportCaption, lang_), hooks_.print_dialog);
  // Only kNotPrepared and kCannotStart produce a message. Every other result is silent.
  switch (job.Print(list, printer, this)) {
    case PrinterJob::Result::kNotPrepared:
      hooks_.message(this, look::Text(kPrintError, lang_));
      break;
    case PrinterJob::Result::kCannotStart:
      hooks_.message(this, look::Text(kPrintFailed, lang_));
      break;
    default:
      break;
  }
}

void DataViewDlg::Export() {
  // An empty report exports nothing and opens no dialog.
  if (table_.rows.empty()) return;
  const QString path = hooks_.save_dialog(this, QString::fromStdString(ProposedExportName(hooks_.now())));
  if (path.isEmpty()) return;
  const ExportOutcome o = ExportReportXlsx(table_, path.toStdString());
  // The outcome's message is shown whether the export succeeded or failed.
  hooks_.message(this, QString::fromStdString(ExportMessage(o, lang_)));
}

}  // namespace zorvan
