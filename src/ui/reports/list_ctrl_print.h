// Prints a list as a paginated table: a header text with the page number, a framed column-title row, the
// rows in a grid and a footer text, on any paged device (a printer or a PDF file).
#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <vector>

#include "core/report/print_layout.h"
#include "core/report/report_table.h"

class QPagedPaintDevice;
class QPainter;

namespace zorvan {

class ListCtrlPrint {
 public:
  ListCtrlPrint();

  // Borrowed; read when printing begins.
  void SetList(const ReportTable* list) { list_ = list; }
  void SetTexts(const PrintTexts& texts) { texts_ = texts; }

  // Fonts: face and size in points.
  QFont list_font;    // "Arial" 8
  QFont header_font;  // "Arial" 12
  QFont footer_font;  // "Times New Roman" 6

  // Measures and lays out on the device; false when there is nothing to print (no list, no rows or no
  // columns). The painter must be active on the device.
  bool BeginPrinting(QPainter& painter, QPagedPaintDevice& device);
  // Draws page 1 ... PageCount().
  void PrintPage(QPainter& painter, int page);
  // Begins and prints every page, a new page between them; the number of pages printed, 0 for none.
  int PrintAll(QPainter& painter, QPagedPaintDevice& device);

  int RowsPerPage() const { return rows_per_page_; }
  int PageCount() const { return page_count_; }
  int RowHeight() const { return row_height_; }
  const std::vector<int>& ColumnEdges() const { return edges_; }
  // The area inside the margins, in device units.
  QRect PrintArea() const { return area_; }

 private:
  int HeaderHeight(QPainter& painter, int page) const;
  int FooterHeight(QPainter& painter) const;
  void DrawCells(QPainter& painter, const std::vector<std::string>* cells, int top, int height);

  const ReportTable* list_ = nullptr;
  PrintTexts texts_;
  QRect area_;
  std::vector<int> edges_;
  int row_height_ = 0;
  int header_height_ = 0;
  int footer_height_ = 0;
  int rows_per_page_ = 0;
  int page_count_ = 0;
};

}  // namespace zorvan
