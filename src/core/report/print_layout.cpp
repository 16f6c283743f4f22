/*
 * Page arithmetic for a printed report, plus the texts printed around its table. Column edges are
 * cumulated widths scaled to the printable width, rows per page come from the body height, and the
 * page count rounds up. The header carries the title, the program name and the local date and
 * time, and the page number fills a two-%d format by hand.
 */
#include "core/report/print_layout.h"

#include <algorithm>
#include <cstdint>

namespace zorvan {

std::vector<int> ColumnBoundaries(const std::vector<int>& widths, int left, int printable_width) {
  std::vector<int> edges;
  int64_t total = 0;
  for (int w : widths) total += std::max(w, 0);
  int64_t sum = 0;
  for (int w : widths) {
    sum += std::max(w, 0);
    // Negative widths count as zero, and the 64-bit sum keeps sum * printable_width from
    // overflowing. Widths {1, 3}, left 10 and printable 100 give edges 35 and 110. When all widths
    // are zero, every edge sits at left.
    edges.push_back(left + static_cast<int>(total > 0 ? sum * printable_width / total : 0));
  }
  return edges;
}

int RowsPerPage(int body_height, int row_height) {
  if (row_height < 0) row_height = 0;
  // A body of 100 with rows of 9 gives 100 / 10 - 1 = 9 rows.
  return std::max(1, body_height / (row_height + 1) - 1);
}

int PageCount(int rows, int rows_per_page) {
  if (rows <= 0) return 0;
  rows_per_page = std::max(rows_per_page, 1);
  // Ceiling division: 20 rows at 9 a page give 3 pages, 18 rows give 2.
  return (rows + rows_per_page - 1) / rows_per_page;
}

}  // namespace zorvan

#include <cstdio>

namespace zorvan {

PrintTexts ReportPrintTexts(Edition edition, UiLanguage lang, const std::string& program_name, const std::tm& when) {
  char date[96];
  // tm counts years from 1900 and months from 0, hence the offsets.
  std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:%02d", when.tm_year + 1900, when.tm_mon + 1, when.tm_mday,
                when.tm_hour, when.tm_min, when.tm_sec);
  PrintTexts t;
  t.header = kReportTitle.Pick(lang);
  if (!program_name.empty()) t.header += " - " + program_name;
  t.header += "\n";
  t.header += date;
  t.footer = InfoFor(edition).caption;
  t.page_format = kPageFormat.Pick(lang);
  return t;
}

std::string PageNumberText(const std::string& format, int page, int pages) {
  if (format.empty()) return {};
  // Filled by hand rather than by printf, so a format with other conversions cannot misread the arguments.
  std::string text = format;
  // The first %d takes the page and the next takes the count: "Page %d of %d" with 2 and 5 gives
  // "Page 2 of 5". A format with a single %d shows only the page.
  for (int value : {page, pages}) {
    const auto at = text.find("%d");
    if (at == std::string::npos) break;
    text.replace(at, 2, std::to_string(value));
  }
  return text;
}

}  // namespace zorvan
