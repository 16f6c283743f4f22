// Writing the parameter report to files: a spreadsheet (.xlsx, one sheet "ProcessorData"), comma-separated
// text and tab-separated text. Every cell is written as text, exactly as the table shows it. File saves are
// atomic: the file is written beside its target under a temporary name and renamed over it, so a failed
// export leaves an existing file as it was.
#pragma once

#include <ctime>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "core/protocol/edition.h"
#include "core/report/report_table.h"

namespace zorvan {

inline constexpr const char* kReportSheetName = "ProcessorData";

inline constexpr TwinText kMsgExportSaved{"导出文件保存于%s!", "The export was saved to %s!"};
inline constexpr TwinText kMsgOverwriteFailed{"覆盖文件时出错！", "The file could not be overwritten!"};
inline constexpr TwinText kMsgExportFailed{"导出失败：%s", "The export failed: %s"};

struct ExportOutcome {
  bool done = false;
  std::string path;               // the file written (or that could not be written)
  std::string reason;             // why it failed, in English, naming the path
  bool overwrite_failed = false;  // the target exists and could not be replaced
};

// "%04d%02d%02d%02d%02d%02d.xlsx" of a local date and time.
std::string ProposedExportName(const std::tm& local_time);

// Writes a file atomically: `write` fills the temporary path it is given and returns false (with a reason)
// on failure. Creates missing folders along the path.
ExportOutcome WriteFileAtomically(const std::string& path,
                                  const std::function<bool(const std::string& temp, std::string& reason)>& write);

// Writes bytes made in memory (the CSV text, a rendered PDF) through the same writer.
ExportOutcome SaveExportBytes(const std::string& path, std::string_view bytes);

ExportOutcome ExportReportXlsx(const ReportTable& table, const std::string& path);
// The comma-separated text of the table: UTF-8 with a byte-order mark, names never read as formulas.
std::string ReportCsvText(const ReportTable& table);
ExportOutcome ExportReportCsv(const ReportTable& table, const std::string& path);
// One line per row, the column titles first, cells separated by tabs; control characters escaped.
void WriteReportTsv(const ReportTable& table, std::ostream& out);

// The message the user sees after an export, in the language.
std::string ExportMessage(const ExportOutcome& outcome, UiLanguage lang);

}  // namespace zorvan
