#include "core/report/report_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <system_error>

namespace zorvan {
namespace {

namespace fs = std::filesystem;

std::string Replace(std::string text, const std::string& value) {
  const auto at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, value);
  return text;
}

std::string CsvField(const std::string& s) {
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string q = "\"";
  for (char c : s) {
    if (c == '"') q += '"';
    q += c;
  }
  return q + "\"";
}

}  // namespace

std::string ProposedExportName(const std::tm& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d.xlsx", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  return buf;
}

ExportOutcome WriteFileAtomically(const std::string& path,
                                  const std::function<bool(const std::string&, std::string&)>& write) {
  ExportOutcome o;
  o.path = path;
  const fs::path target(path);
  if (target.filename().empty()) {
    o.reason = "no file name in " + path;
    return o;
  }
  std::error_code ec;
  if (fs::is_directory(target, ec)) {
    o.reason = path + " is a folder";
    return o;
  }
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  fs::create_directories(folder, ec);
  if (ec) {
    o.reason = "cannot create the folder " + folder.string() + ": " + ec.message();
    return o;
  }
  // A unique name beside the target, so the rename stays within one file system.
  std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    o.reason = "cannot write in " + folder.string() + ": " + std::strerror(errno);
    return o;
  }
  // mkstemp makes the file private; the export gets the permissions any new file of the user gets.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  ::close(fd);
  std::string reason;
  if (!write(temp, reason)) {
    ::unlink(temp.c_str());
    o.reason = "cannot write " + path + (reason.empty() ? "" : ": " + reason);
    return o;
  }
  const bool existed = fs::exists(target, ec);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(temp.c_str());
    o.overwrite_failed = existed;
    o.reason = "cannot write " + path + ": " + std::strerror(err);
    return o;
  }
  o.done = true;
  return o;
}

ExportOutcome ExportReportXlsx(const ReportTable& table, const std::string& path) {
  return WriteFileAtomically(path, [&](const std::string& temp, std::string& reason) {
    lxw_workbook* book = workbook_new(temp.c_str());
    if (!book) {
      reason = "the spreadsheet could not be created";
      return false;
    }
    lxw_worksheet* sheet = workbook_add_worksheet(book, kReportSheetName);
    bool ok = sheet != nullptr;
    for (size_t c = 0; ok && c < table.columns.size(); ++c) {
      ok = worksheet_write_string(sheet, 0, static_cast<lxw_col_t>(c), table.columns[c].title.c_str(), nullptr) ==
           LXW_NO_ERROR;
      // Roughly the on-screen widths, in character units.
      worksheet_set_column(sheet, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c), table.columns[c].width / 7.0,
                           nullptr);
    }
    for (size_t r = 0; ok && r < table.rows.size(); ++r)
      for (size_t c = 0; ok && c < table.rows[r].size(); ++c)
        ok = worksheet_write_string(sheet, static_cast<lxw_row_t>(r + 1), static_cast<lxw_col_t>(c),
                                    table.rows[r][c].c_str(), nullptr) == LXW_NO_ERROR;
    const lxw_error closed = workbook_close(book);
    if (!ok || closed != LXW_NO_ERROR) {
      reason = closed != LXW_NO_ERROR ? lxw_strerror(closed) : "a cell could not be written";
      return false;
    }
    return true;
  });
}

ExportOutcome ExportReportCsv(const ReportTable& table, const std::string& path) {
  return WriteFileAtomically(path, [&](const std::string& temp, std::string& reason) {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    // The byte-order mark tells spreadsheet programs the text is UTF-8 (the Chinese labels).
    out << "\xEF\xBB\xBF";
    for (size_t c = 0; c < table.columns.size(); ++c) out << (c ? "," : "") << CsvField(table.columns[c].title);
    out << "\r\n";
    for (const auto& row : table.rows) {
      for (size_t c = 0; c < row.size(); ++c) out << (c ? "," : "") << CsvField(row[c]);
      out << "\r\n";
    }
    out.flush();
    if (!out) {
      reason = std::strerror(errno);
      return false;
    }
    return true;
  });
}

void WriteReportTsv(const ReportTable& table, std::ostream& out) {
  for (size_t c = 0; c < table.columns.size(); ++c) out << (c ? "\t" : "") << table.columns[c].title;
  out << "\n";
  for (const auto& row : table.rows) {
    for (size_t c = 0; c < row.size(); ++c) out << (c ? "\t" : "") << row[c];
    out << "\n";
  }
}

std::string ExportMessage(const ExportOutcome& o, UiLanguage lang) {
  if (o.done) return Replace(kMsgExportSaved.Pick(lang), o.path);
  if (o.overwrite_failed) return std::string(kMsgOverwriteFailed.Pick(lang)) + "\n" + o.reason;
  return Replace(kMsgExportFailed.Pick(lang), o.reason);
}

}  // namespace zorvan
