// The graph's context menu: the shown curves as a CSV table and the graph as a PNG picture.
#include <QBuffer>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QMenu>

#include <mutex>

#include "core/filters/curve_csv.h"
#include "core/operations/file_io.h"
#include "ui/editors/response_graph.h"
#include "ui/links/message_box.h"
#include "ui/widgets/skin.h"

namespace zorvan {
namespace {

constexpr TwinText kExportCsvText{"导出曲线 (CSV)...", "Export curves (CSV)..."};
constexpr TwinText kExportPngText{"保存图形 (PNG)...", "Save graph (PNG)..."};
constexpr TwinText kCsvFilter{"CSV 文件 (*.csv)", "CSV files (*.csv)"};
constexpr TwinText kPngFilter{"PNG 图片 (*.png)", "PNG pictures (*.png)"};
constexpr TwinText kFrequencyTitle{"频率 (Hz)", "Frequency (Hz)"};
constexpr TwinText kInputTitle{"输入 %1 (dB)", "IN %1 (dB)"};
constexpr TwinText kOutputTitle{"输出 %1 (dB)", "OUT %1 (dB)"};
constexpr TwinText kSaveFailed{"文件未能保存。", "The file could not be saved."};

// The text for the language, decoded from UTF-8.
QString Pick(const TwinText& t, UiLanguage lang) { return QString::fromUtf8(t.Pick(lang)); }

// The save dialog used when no chooser_ is set. It returns an empty string when the user cancels
// or picks nothing, which both callers treat as giving up. The suffix is added to a typed name
// that has none, so "curves" is saved as "curves.csv".
QString DefaultChooser(QWidget* parent, const QString& caption, const QString& filter, const QString& suffix) {
  QFileDialog dialog(parent, caption, QString(), filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setDefaultSuffix(suffix);
  // Overwriting an existing file is confirmed by the dialog itself.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().first();
}

// A modal warning box with the failure text, and the path and reason as its detail.
void DefaultMessage(QWidget* parent, UiLanguage lang, const TwinText& text, const QString& detail) {
  auto box = MakeMessageBox(parent, lang, text, MessageKind::kWarning);
  box->setInformativeText(detail);
  box->exec();
}

}  // namespace

// Each action runs its export with this widget as the connection context, so the action does
// nothing once the graph is gone. The PNG action is always enabled. The CSV action is enabled only
// when ExportCsv would find a curve: a single-channel view, or any show flag set. Example: the
// overview with every flag off disables CSV.
QMenu* CFStatic::MakeContextMenu(QWidget* parent) {
  const UiLanguage lang = state_.language;
  auto* menu = new QMenu(parent);
  menu->setFont(SkinFactory::Font(12, false, static_cast<int>(lang)));
  QAction* csv = menu->addAction(Pick(kExportCsvText, lang), this, [this] { ExportCsv(); });
  csv->setObjectName("exportCsv");
  QAction* png = menu->addAction(Pick(kExportPngText, lang), this, [this] { ExportPng(); });
  png->setObjectName("exportPng");
  bool any_curve = view_ != kOverview;
  for (Region r : {Region::kInput, Region::kOutput})
    for (int ch = 0; ch < kChannels; ++ch) any_curve = any_curve || ShowFlag(r, ch);
  csv->setEnabled(any_curve);
  return menu;
}

void CFStatic::contextMenuEvent(QContextMenuEvent* event) {
  QMenu* menu = MakeContextMenu(this);
  // popup does not block, so the menu must outlive this call and deletes itself when closed.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->popup(event->globalPos());
}

// Gathers the columns under image_lock, then asks for the path after the lock is released, so the
// modal dialog never holds it. Returns false when there is no curve, when the user cancels, or
// when the write fails.
bool CFStatic::ExportCsv() {
  const UiLanguage lang = state_.language;
  std::vector<CurveColumn> columns;
  // A title already present is skipped. Example: a view showing IN 2 while IN 2's show flag is
  // also on gives one "IN 2 (dB)" column.
  auto add = [&](Region r, int ch) {
    const TwinText& title = r == Region::kInput ? kInputTitle : kOutputTitle;
    CurveColumn column;
    column.title = Pick(title, lang).arg(ch + 1).toStdString();
    // The shown channel may also have its show button on.
    for (const CurveColumn& c : columns)
      if (c.title == column.title) return;
    // Fills column.db with the channel's summed response, passing whether EQ and crossover are
    // locked for that region.
    models_.Model(r, ch).SummedResponse(column.db, EqLocked(state_.locks, r), CrossoverLocked(state_.locks, r));
    columns.push_back(std::move(column));
  };
  {
    std::scoped_lock<std::recursive_mutex> g(state_.image_lock);
    // The shown channel is added first, so it becomes the first data column.
    if (view_ != kOverview) add(ShownRegion(), ShownChannel());
    for (Region r : {Region::kInput, Region::kOutput})
      for (int ch = 0; ch < kChannels; ++ch)
        if (ShowFlag(r, ch)) add(r, ch);
  }
  if (columns.empty()) return false;
  // The caption is the menu text without its "...", as in "Export curves (CSV)".
  const QString path = (chooser_ ? chooser_ : DefaultChooser)(this, Pick(kExportCsvText, lang).remove("..."),
                                                              Pick(kCsvFilter, lang), "csv");
  if (path.isEmpty()) return false;
  const std::string csv = CurvesCsv(Pick(kFrequencyTitle, lang).toStdString(), columns);
  return SaveBytes(path, QByteArray::fromStdString(csv));
}

// Asks for the path first, then grabs the widget into an image and encodes it as PNG into memory.
// The bytes then go through SaveBytes, as the CSV does.
bool CFStatic::ExportPng() {
  const UiLanguage lang = state_.language;
  const QString path = (chooser_ ? chooser_ : DefaultChooser)(this, Pick(kExportPngText, lang).remove("..."),
                                                              Pick(kPngFilter, lang), "png");
  if (path.isEmpty()) return false;
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  grab().toImage().save(&buffer, "PNG");
  return SaveBytes(path, bytes);
}

// The bytes are handed over as a byte span. On failure, the messages_ hook is used if set,
// otherwise a warning box; either way it shows the path and the reason.
bool CFStatic::SaveBytes(const QString& path, const QByteArray& bytes) {
  // The one file writer: beside the target, renamed over it at the end, mode and owner kept, a read-only
  // file refused; a failure leaves any old file as it was.
  const SaveOutcome saved =
      SaveFile(path.toStdString(), std::span(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                             static_cast<size_t>(bytes.size())));
  const QString error = QString::fromStdString(saved.reason);
  if (saved.done) return true;
  // Example detail: "/home/u/a.csv", a line break, then the reason reported by SaveFile.
  const QString detail = path + "\n" + error;
  if (messages_)
    messages_(this, kSaveFailed, detail);
  else
    DefaultMessage(this, state_.language, kSaveFailed, detail);
  return false;
}

}  // namespace zorvan
