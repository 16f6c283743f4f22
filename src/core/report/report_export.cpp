#include "core/report/report_export.h"

#include <xlsxwriter.h>

#include <clocale>
#include <locale.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <span>

#include "core/operations/file_io.h"
#include "core/protocol/data_conver.h"
#include "core/text/names.h"

namespace zorvan {
namespace {

std::string Replace(std::string text, const std::string& value) {
  const auto at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

// libxlsxwriter prints its own numbers (page margins, column widths) with the C library's printf, which
// follows the locale Qt takes from the environment: under a decimal-comma locale the workbook came out
// unreadable ("0,7" in a margin). This thread writes in the C locale while the scope lasts.
class CNumericLocale {
 public:
  CNumericLocale() : c_(::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr))) {
    if (c_) old_ = ::uselocale(c_);
  }
  ~CNumericLocale() {
    if (!c_) return;
    ::uselocale(old_);
    ::freelocale(c_);
  }
  CNumericLocale(const CNumericLocale&) = delete;
  CNumericLocale& operator=(const CNumericLocale&) = delete;

 private:
  locale_t c_;
  locale_t old_ = LC_GLOBAL_LOCALE;
};

// Names are the user's text; every other cell is the system's own (values such as "-3.5dB").
bool IsUserText(size_t row, size_t column) { return row == report_row::kName && column > 0; }

}  // namespace

std::string ProposedExportName(const std::tm& t) {
  const auto two = [](int v) { return FormatInt(v < 10 ? "0%d" : "%d", v); };
  return FormatInt("%d", t.tm_year + 1900) + two(t.tm_mon + 1) + two(t.tm_mday) + two(t.tm_hour) + two(t.tm_min) +
         two(t.tm_sec) + ".xlsx";
}

ExportOutcome ToExportOutcome(const std::string& path, const SaveOutcome& saved) {
  ExportOutcome o;
  o.path = path;
  o.done = saved.done;
  o.reason = saved.reason;
  // A folder in the way is no file that could not be overwritten.
  std::error_code ec;
  o.overwrite_failed = !saved.done && saved.existed && !std::filesystem::is_directory(path, ec);
  return o;
}

ExportOutcome WriteFileAtomically(const std::string& path,
                                  const std::function<bool(const std::string&, std::string&)>& write) {
  return ToExportOutcome(
      path, SaveFile(
                path, [&](int, const std::string& temp, std::string& reason) { return write(temp, reason); }, true));
}

ExportOutcome SaveExportBytes(const std::string& path, std::string_view bytes) {
  return ToExportOutcome(
      path, SaveFile(path, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), true));
}

ExportOutcome ExportReportXlsx(const ReportTable& table, const std::string& path) {
  return WriteFileAtomically(path, [&](const std::string& temp, std::string& reason) {
    const CNumericLocale c_locale;
    errno = 0;
    lxw_workbook* book = workbook_new(temp.c_str());
    if (!book) {
      reason = "the spreadsheet could not be created";
      return false;
    }
    lxw_worksheet* sheet = workbook_add_worksheet(book, kReportSheetName);
    bool ok = sheet != nullptr;
    for (size_t c = 0; ok && c < table.columns.size(); ++c) {
      ok = worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), XmlSafe(table.columns[c].title).c_str(),
                                  nullptr) == LXW_NO_ERROR;
      // Roughly the on-screen widths, in character units.
      worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), table.columns[c].width / 7.0,
                           nullptr);
    }
    for (size_t r = 0; ok && r < table.rows.size(); ++r)
      for (size_t c = 0; ok && c < table.rows[r].size(); ++c)
        ok = worksheet_write_string(sheet, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c),
                                    XmlSafe(table.rows[r][c]).c_str(), nullptr) == LXW_NO_ERROR;
    const lxw_error closed = workbook_close(book);
    if (!ok || closed != LXW_NO_ERROR) {
      const int err = errno;
      reason = closed != LXW_NO_ERROR ? lxw_strerror(closed) : "a cell could not be written";
      if (err != 0) reason += std::string(" (") + std::strerror(err) + ")";
      return false;
    }
    return true;
  });
}

std::string ReportCsvText(const ReportTable& table) {
  // The byte-order mark tells spreadsheet programs the text is UTF-8 (the Chinese labels).
  std::string out = "\xEF\xBB\xBF";
  for (size_t c = 0; c < table.columns.size(); ++c)
    out += (c ? "," : "") + SeparatedField(ValidUtf8(table.columns[c].title), ',');
  out += "\r\n";
  for (size_t r = 0; r < table.rows.size(); ++r) {
    const auto& row = table.rows[r];
    for (size_t c = 0; c < row.size(); ++c) out += (c ? "," : "") + SeparatedField(ValidUtf8(row[c]), ',', IsUserText(r, c));
    out += "\r\n";
  }
  return out;
}

ExportOutcome ExportReportCsv(const ReportTable& table, const std::string& path) {
  return SaveExportBytes(path, ReportCsvText(table));
}

void WriteReportTsv(const ReportTable& table, std::ostream& out) {
  // Read on a terminal as often as in a file: control characters are shown escaped.
  for (size_t c = 0; c < table.columns.size(); ++c)
    out << (c ? "\t" : "") << SeparatedField(TerminalSafe(table.columns[c].title), '\t');
  out << "\n";
  for (size_t r = 0; r < table.rows.size(); ++r) {
    const auto& row = table.rows[r];
    for (size_t c = 0; c < row.size(); ++c) out << (c ? "\t" : "") << SeparatedField(TerminalSafe(row[c]), '\t');
    out << "\n";
  }
}

std::string ExportMessage(const ExportOutcome& o, UiLanguage lang) {
  if (o.done) return Replace(kMsgExportSaved.Pick(lang), o.path);
  if (o.overwrite_failed) return std::string(kMsgOverwriteFailed.Pick(lang)) + "\n" + o.reason;
  return Replace(kMsgExportFailed.Pick(lang), o.reason);
}

}  // namespace zorvan
