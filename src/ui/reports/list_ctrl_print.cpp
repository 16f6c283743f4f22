/*
 * Lays out a report table on a paged device and draws it one page at a time. BeginPrinting
 * measures everything once: the margin area from the device resolution, the row height from the
 * list font, the column edges, the header and footer heights, and from these the rows per page and
 * the page count. PrintPage draws one page from those cached values, and PrintAll runs both with a
 * new page between pages. PrintPage needs a successful BeginPrinting first, because page_count_ is
 * 0 until then and every page number is rejected.
 */
#include "ui/reports/list_ctrl_print.h"

#include <QFontMetrics>
#include <QPagedPaintDevice>
#include <QPainter>
#include <algorithm>

namespace zorvan {
namespace {

// The family name is read as Latin-1 and the size is in points, so the font scales with the device
// resolution.
QFont MakeFont(const char* family, int points) {
  QFont f(QString::fromLatin1(family));
  f.setPointSize(points);
  return f;
}

// Any value other than center or right, including one added to ReportAlign later, falls back to
// left alignment.
Qt::Alignment AlignOf(ReportAlign a) {
  switch (a) {
    case ReportAlign::kCenter:
      return Qt::AlignHCenter;
    case ReportAlign::kRight:
      return Qt::AlignRight;
    default:
      return Qt::AlignLeft;
  }
}

// An empty result means no page number is shown, and HeaderHeight and PrintPage then give the
// header text the full width.
QString PageText(const PrintTexts& t, int page, int pages) {
  return QString::fromStdString(PageNumberText(t.page_format, page, pages));
}

}  // namespace

ListCtrlPrint::ListCtrlPrint()
    : list_font(MakeFont("Arial", 8)),
      header_font(MakeFont("Arial", 12)),
      footer_font(MakeFont("Times New Roman", 6)) {}

// Returns the height of the header band for a page. It is the taller of the wrapped page number
// (right-aligned over the full width) and the wrapped header text (left-aligned in the width left
// of the number), plus half a header-font line. It is 0 when both texts are empty. The page
// matters because the number's width, and so the header's wrapping, depends on the text for that
// page and page_count_.
int ListCtrlPrint::HeaderHeight(QPainter& painter, int page) const {
  const QString number = PageText(texts_, page, page_count_);
  const QString header = QString::fromStdString(texts_.header);
  if (number.isEmpty() && header.isEmpty()) return 0;
  painter.setFont(header_font);
  // Metrics for the painter's device give widths in device units, the same units boundingRect and
  // area_ use.
  const QFontMetrics fm(header_font, painter.device());
  // One average character width is kept as a gap between the header text and the number; PrintPage
  // uses the same gap, so its wrapping matches this measurement.
  const int number_width = number.isEmpty() ? 0 : fm.horizontalAdvance(number) + fm.averageCharWidth();
  const QRect number_box = number.isEmpty()
                               ? QRect()
                               : painter.boundingRect(QRect(area_.left(), area_.top(), area_.width(), area_.height()),
                                                      Qt::AlignRight | Qt::TextWordWrap, number);
  const QRect header_box =
      header.isEmpty()
          ? QRect()
          : painter.boundingRect(QRect(area_.left(), area_.top(), area_.width() - number_width, area_.height()),
                                 Qt::AlignLeft | Qt::TextWordWrap, header);
  // For example, a one-line number 40 units tall, a header wrapped to 80 units and a 40-unit font
  // line give 80 + 20 = 100.
  return std::max(number_box.height(), header_box.height()) + fm.height() / 2;
}

// The footer is wrapped over the full area width; an empty footer takes no space.
int ListCtrlPrint::FooterHeight(QPainter& painter) const {
  const QString footer = QString::fromStdString(texts_.footer);
  if (footer.isEmpty()) return 0;
  painter.setFont(footer_font);
  return painter.boundingRect(area_, Qt::AlignLeft | Qt::TextWordWrap, footer).height();
}

// page_count_ is cleared first, so a call that returns false leaves PrintPage drawing nothing.
bool ListCtrlPrint::BeginPrinting(QPainter& painter, QPagedPaintDevice& device) {
  page_count_ = 0;
  if (!list_ || list_->rows.empty() || list_->columns.empty()) return false;
  // Dots per millimetre are the device's DPI divided by 25.4; at 300 dpi that is about 11.81, and
  // a 10 mm margin would round to 118 units.
  const double dpm_x = device.logicalDpiX() / 25.4;
  const double dpm_y = device.logicalDpiY() / 25.4;
  const int mx = static_cast<int>(kPrintMarginMm * dpm_x + 0.5);
  const int my = static_cast<int>(kPrintMarginMm * dpm_y + 0.5);
  // The area is the whole device less one margin on each side; both callers make the device cover
  // the full page (full-page mode, or zero PDF margins).
  area_ = QRect(mx, my, device.width() - 2 * mx, device.height() - 2 * my);

  // A row is the text height of an "X" in the list font (a full line, as the text extent measures it)
  // plus 4 units.
  row_height_ = QFontMetrics(list_font, &device).height() + 4;

  // Each ColumnBoundaries entry is used below as a column's right edge, and the last entry as the
  // table's right end.
  std::vector<int> widths;
  for (const auto& c : list_->columns) widths.push_back(c.width);
  edges_ = ColumnBoundaries(widths, area_.left(), area_.width());

  // The page number's width is that of the last page's; lay out with a provisional count first.
  page_count_ = 1;
  // The header and footer heights are measured once here and used unchanged on every page.
  header_height_ = HeaderHeight(painter, 1);
  footer_height_ = FooterHeight(painter);
  // The body excludes the header, the column-title line (a row plus its 1-unit rule) and the
  // footer. For example, an area 2000 units tall with a 100-unit header, 40-unit rows and a
  // 30-unit footer leaves 2000 − 100 − 41 − 30 = 1829.
  const int body = area_.height() - header_height_ - (row_height_ + 1) - footer_height_;
  rows_per_page_ = zorvan::RowsPerPage(body, row_height_);
  page_count_ = zorvan::PageCount(static_cast<int>(list_->rows.size()), rows_per_page_);
  return true;
}

// Walks the columns left to right. Each non-empty cell's text is inset 2 units on each side,
// aligned as its column says and centred vertically, and then a vertical rule is drawn at the
// column's right edge. A null cells pointer, a short row or an empty string draws only the rules,
// which keeps the grid on rows past the end. Column c also indexes list_->columns, so edges_ must
// not have more entries than there are columns.
void ListCtrlPrint::DrawCells(QPainter& painter, const std::vector<std::string>* cells, int top, int height) {
  int left = area_.left();
  for (size_t c = 0; c < edges_.size(); ++c) {
    const int right = edges_[c];
    if (cells && c < cells->size() && !(*cells)[c].empty()) {
      const QRect cell(left + 2, top, right - left - 4, height);
      painter.drawText(cell, AlignOf(list_->columns[c].align) | Qt::AlignVCenter, QString::fromStdString((*cells)[c]));
    }
    painter.drawLine(right, top, right, top + height);
    left = right;
  }
}

// Returns without drawing when there is no list or the page is outside 1 to page_count_, which
// includes every page before BeginPrinting has succeeded.
void ListCtrlPrint::PrintPage(QPainter& painter, int page) {
  if (!list_ || page < 1 || page > page_count_) return;
  // A pen of width 0 is Qt's cosmetic pen: its lines are one device pixel wide at any resolution.
  painter.setPen(QPen(Qt::black, 0));
  int y = area_.top();

  // Header: the page number right-aligned, the header text in the width left of it.
  const QString number = PageText(texts_, page, page_count_);
  const QString header = QString::fromStdString(texts_.header);
  painter.setFont(header_font);
  const QFontMetrics fm(header_font, painter.device());
  // Uses the same gap as HeaderHeight, so the header text wraps at the width that was measured.
  const int number_width = number.isEmpty() ? 0 : fm.horizontalAdvance(number) + fm.averageCharWidth();
  if (!number.isEmpty())
    painter.drawText(QRect(area_.left(), y, area_.width(), header_height_), Qt::AlignRight | Qt::TextWordWrap, number);
  if (!header.isEmpty())
    painter.drawText(QRect(area_.left(), y, area_.width() - number_width, header_height_),
                     Qt::AlignLeft | Qt::TextWordWrap, header);
  // The band height is the fixed header_height_, including its half-line spacing, even on pages
  // whose number text is narrower.
  y += header_height_;

  // Column titles in a frame.
  painter.setFont(list_font);
  // Each line is one row plus one unit for its rule.
  const int line = row_height_ + 1;
  std::vector<std::string> titles;
  for (const auto& c : list_->columns) titles.push_back(c.title);
  // The frame ends at the last column edge, which may lie left of the area's right side.
  painter.drawRect(QRect(area_.left(), y, edges_.back() - area_.left(), line));
  DrawCells(painter, &titles, y, line);
  y += line;

  // Rows; past the last row the grid goes on empty to the page's last row.
  const int first = (page - 1) * rows_per_page_;
  for (int i = 0; i < rows_per_page_; ++i) {
    const int r = first + i;
    // Past the last row the pointer is null, and DrawCells draws only the rules.
    const auto* cells = r < static_cast<int>(list_->rows.size()) ? &list_->rows[static_cast<size_t>(r)] : nullptr;
    // Each row draws its own left rule, its cells, and then, after y moves down, its bottom rule.
    painter.drawLine(area_.left(), y, area_.left(), y + line);
    DrawCells(painter, cells, y, line);
    y += line;
    painter.drawLine(area_.left(), y, edges_.back(), y);
  }

  const QString footer = QString::fromStdString(texts_.footer);
  if (!footer.isEmpty()) {
    painter.setFont(footer_font);
    // QRect::bottom is one less than top plus height, so the extra unit makes the box end exactly
    // on the area's last line, with the text aligned to that bottom.
    painter.drawText(QRect(area_.left(), area_.bottom() - footer_height_, area_.width(), footer_height_ + 1),
                     Qt::AlignLeft | Qt::AlignBottom | Qt::TextWordWrap, footer);
  }
}

// Returns 0 when BeginPrinting finds nothing to print. If the device refuses a new page, it
// returns the number of pages already drawn (for example 2 when page 3 fails). The painter stays
// active for the caller to end.
int ListCtrlPrint::PrintAll(QPainter& painter, QPagedPaintDevice& device) {
  if (!BeginPrinting(painter, device)) return 0;
  for (int p = 1; p <= page_count_; ++p) {
    if (p > 1 && !device.newPage()) return p - 1;
    PrintPage(painter, p);
  }
  return page_count_;
}

}  // namespace zorvan
