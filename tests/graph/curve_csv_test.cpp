/*
 * Tests CurvesCsv, which writes a frequency column and one decibel column per CurveColumn. There
 * is one row for each response grid point, with rows ending in CRLF. Lines splits the output back
 * into rows, and the checks cover the header, quoting of titles, two-decimal numbers with a point
 * in any locale, and a channel response that survives the table within rounding.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <sstream>
#include <string>
#include <vector>

#include "core/filters/curve_csv.h"
#include "core/filters/ktveq.h"
#include "core/protocol/parameter_image.h"

namespace zorvan {
namespace {

// Splits on CRLF only, so a bare newline stays inside a row. A trailing CRLF leaves no empty last
// row, because the loop ends once start reaches the end.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      out.push_back(text.substr(start));
      break;
    }
    out.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

TEST(CurvesCsv, HeaderAndOneRowPerGridPoint) {
  CurveColumn a{"IN 3 (dB)", {}};
  CurveColumn b{"OUT 1 (dB)", {}};
  a.db[0] = 1.234;
  a.db[kGridLast] = -12.5;
  b.db[0] = -0.001;  // rounds to zero without a sign
  b.db[kGridPoint2000] = 6;
  const auto lines = Lines(CurvesCsv("Frequency (Hz)", {a, b}));
  // The header plus one row per grid point. The first point is 19.71 Hz and the last 20000 Hz.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kGridPoints + 1));
  EXPECT_EQ(lines[0], "Frequency (Hz),IN 3 (dB),OUT 1 (dB)");
  EXPECT_EQ(lines[1], "19.71,1.23,0.00");
  EXPECT_EQ(lines[1 + kGridPoint2000], "2000.00,0.00,6.00");
  EXPECT_EQ(lines.back(), "20000.00,-12.50,0.00");
}

// Titles holding a comma, a quote or a newline are wrapped in quotes, with inner quotes doubled.
// Other titles are written as they are.
TEST(CurvesCsv, TitlesWithSeparatorsAreQuoted) {
  struct Case {
    std::string title, field;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
  };
  for (const auto& c : cases) {
    const std::string csv = CurvesCsv("Hz", {CurveColumn{c.title, {}}});
    // The header is taken up to the first CRLF, so the quoted newline stays in the field.
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")), "Hz," + c.field) << c.title;
  }
}

TEST(CurvesCsv, DecimalPointWhateverTheLocale) {
  // A comma-decimal locale when the machine has one; the check holds either way.
  const std::string old = std::setlocale(LC_NUMERIC, nullptr);
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  CurveColumn c{"x", {}};
  c.db[0] = 2.5;
  const auto lines = Lines(CurvesCsv("Hz", {c}));
  std::setlocale(LC_NUMERIC, old.c_str());
  EXPECT_EQ(lines[1], "19.71,2.50");
}

// Sets band 1 of input 1 to a 1 kHz peaking filter, computes its response and checks the CSV keeps
// each point within the 0.005 that two decimals allow.
TEST(CurvesCsv, ChannelResponseRoundTripsThroughTheTable) {
  ParameterImage image;
  SetFactoryDefaults(image);
  // Input 1, band 1: a +6 dB peak at 1 kHz.
  image.SetI16(Region::kInput, 0, in_field::kEq + eq_field::kFreq, 1000);
  image.SetI16(Region::kInput, 0, in_field::kEq + eq_field::kGain, 460);
  image.SetU8(Region::kInput, 0, in_field::kEq + eq_field::kType, kPeaking);
  const auto db = ChannelResponse(image, Region::kInput, 0);
  const auto lines = Lines(CurvesCsv("Hz", {CurveColumn{"IN 1", db}}));
  double peak = -1e9;
  for (int i = 0; i < kGridPoints; ++i) {
    const std::string& row = lines[static_cast<size_t>(i + 1)];
    // The value after the first comma is the single data column.
    const double v = std::stod(row.substr(row.find(',') + 1));
    EXPECT_NEAR(v, db[static_cast<size_t>(i)], 0.005) << i;
    peak = std::max(peak, v);
  }
  EXPECT_GT(peak, 5.0);
}

}  // namespace
}  // namespace zorvan
