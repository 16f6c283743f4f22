// The printed report as a PDF file, without a window: for zorvanctl and for checking the printout.
#pragma once

#include <string>

#include "core/report/print_layout.h"
#include "core/report/report_export.h"
#include "core/report/report_table.h"

namespace zorvan {

// A4 landscape by default: seventeen columns need the width to stay legible at 8 points.
struct PdfPage {
  double width_mm = 297;
  double height_mm = 210;
};

// Writes the report atomically (as the spreadsheet export does). Starts a window-less Qt application when
// the process has none.
ExportOutcome WriteReportPdf(const ReportTable& table, const PrintTexts& texts, const std::string& path,
                             PdfPage page = {}, int* pages_printed = nullptr);

}  // namespace zorvan
