#include "core/filters/curve_csv.h"

#include <charconv>
#include <cmath>

#include "core/text/names.h"

namespace zorvan {
namespace {

// Titles hold channel names, the user's text: never read as a formula.
void AppendField(std::string& out, const std::string& text) { out += SeparatedField(ValidUtf8(text), ',', true); }

void AppendNumber(std::string& out, double v, int decimals) {
  if (!std::isfinite(v)) v = 0;
  // "-0.00" reads as a fault in a table.
  if (std::fabs(v) < 0.5 * std::pow(10.0, -decimals)) v = 0;
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  out.append(buf, r.ptr);
}

}  // namespace

std::string CurvesCsv(const std::string& frequency_title, const std::vector<CurveColumn>& columns) {
  std::string out;
  AppendField(out, frequency_title);
  for (const CurveColumn& c : columns) {
    out += ',';
    AppendField(out, c.title);
  }
  out += "\r\n";
  for (int i = 0; i < kGridPoints; ++i) {
    AppendNumber(out, GridFrequency(i), 2);
    for (const CurveColumn& c : columns) {
      out += ',';
      AppendNumber(out, c.db[static_cast<size_t>(i)], 2);
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace zorvan
