// The equaliser curves shown in the graph as a comma-separated table: one row per grid frequency, the
// frequency in the first column and one column per curve (dB), under a header row.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "core/filters/frequency_grid.h"

namespace zorvan {

struct CurveColumn {
  std::string title;
  std::array<double, kGridPoints> db{};
};

// Titles are quoted when they hold a comma, a quote or a line break. Numbers always use a decimal point,
// whatever the process locale.
std::string CurvesCsv(const std::string& frequency_title, const std::vector<CurveColumn>& columns);

}  // namespace zorvan
