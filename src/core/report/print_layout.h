// The page arithmetic of a printed list: column boundaries scaled to the printable width, rows per page and
// the page count. In device units of whatever prints it.
#pragma once

#include <vector>

namespace zorvan {

inline constexpr int kPrintMarginMm = 10;  // left, top, right and bottom

// Right edges of the columns: the cumulated widths scaled so the last edge falls on left + printable.
std::vector<int> ColumnBoundaries(const std::vector<int>& widths, int left, int printable_width);
// Rows that fit in the body height when each takes a line of row_height plus one unit, less one.
// At least one, so a page too small for the table still makes progress.
int RowsPerPage(int body_height, int row_height);
// Pages for the rows, rounded up: a table that fills its pages exactly gets no empty last page.
int PageCount(int rows, int rows_per_page);

}  // namespace zorvan

#include <ctime>
#include <string>

#include "core/protocol/edition.h"

namespace zorvan {

// What a printed report carries around its table.
struct PrintTexts {
  std::string header;       // left of the page number, word-wrapped
  std::string footer;       // at the bottom, word-wrapped
  std::string page_format;  // two %d: page, page count; empty prints no page number
};

inline constexpr TwinText kReportTitle{"参数报表", "Parameter report"};
inline constexpr TwinText kPageFormat{"第%d页，共%d页", "Page %d of %d"};

// The header names the report (its title, the program's name when it has one, the date and time); the
// footer names the console and its version.
PrintTexts ReportPrintTexts(Edition edition, UiLanguage lang, const std::string& program_name, const std::tm& when);
// The page-number text of page `page` of `pages`; empty for an empty format.
std::string PageNumberText(const std::string& format, int page, int pages);

}  // namespace zorvan
