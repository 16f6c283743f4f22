// The report table: labels, cell texts of every row kind in both languages, masked locked fields, and the
// page arithmetic of its printout.
#include "core/report/report_table.h"

#include <gtest/gtest.h>

#include <clocale>

#include <functional>

#include "core/operations/locks.h"
#include "core/protocol/bytes.h"
#include "core/report/print_layout.h"

namespace {
// The C library's locale from the environment, as the Qt programs (which print the same table) have it.
[[maybe_unused]] const bool kLocaleFromEnvironment = std::setlocale(LC_ALL, "") != nullptr;
}  // namespace

namespace zorvan {
namespace {

using namespace report_row;
// Each language gets its own table, so a cell text can be compared against both forms of the same
// row.
constexpr UiLanguage kEn = UiLanguage::kEnglish;
constexpr UiLanguage kZh = UiLanguage::kChinese;
// These are column indices into a table row. Column 0 holds the label, columns 1 to 8 are the
// inputs CH_A to CH_H, and columns 9 to 16 are the outputs CH_1 to CH_8. So kOut3 = 11 is the
// third output and kIn2 = 2 is the second input.
constexpr int kIn1 = 1, kIn2 = 2, kOut1 = 9, kOut3 = 11;

// Every test builds from a freshly defaulted image, so one case's changes never leak into another.
ParameterImage Defaults() {
  ParameterImage image;
  SetFactoryDefaults(image);
  return image;
}

// Gives the row of one equaliser field. Bands count from 1, and `which` is 0 for type, 1 for gain,
// 2 for frequency and 3 for Q/width, as the labels below show. For example, EqRow(4, 1) is
// kFirstEq + 3 * kEqRowsPerBand + 1, the "EQ4 Gain" row.
int EqRow(int band, int which) { return kFirstEq + (band - 1) * kEqRowsPerBand + which; }

// The widths add up to 130 + 16 * 72 = 1282, the screen width that the print-layout test below
// scales from.
TEST(ReportTable, HasSeventeenTitledColumnsAndSeventyOneLabelledRows) {
  const ReportTable t = BuildReportTable(Defaults(), LockFlags{}, kEn);
  ASSERT_EQ(t.columns.size(), 17u);
  EXPECT_EQ(t.columns[0].title, "Type");
  EXPECT_EQ(t.columns[0].width, 130);
  EXPECT_EQ(t.columns[1].title, "CH_A");
  EXPECT_EQ(t.columns[8].title, "CH_H");
  EXPECT_EQ(t.columns[9].title, "CH_1");
  EXPECT_EQ(t.columns[16].title, "CH_8");
  for (int c = 1; c < 17; ++c) EXPECT_EQ(t.columns[c].width, 72) << c;
  for (const auto& col : t.columns) EXPECT_EQ(col.align, ReportAlign::kCenter);
  // Every row must have exactly one cell per column. The ASSERT stops the test before any later
  // index could run past a short row.
  ASSERT_EQ(t.rows.size(), 71u);
  for (const auto& row : t.rows) ASSERT_EQ(row.size(), 17u);
}

// One row's label in English and in Chinese, so both tables can be checked in a single pass.
struct LabelCase {
  int row;
  const char* en;
  const char* zh;
};

// Only column 0 is checked here. The cases sample each row kind, including the first and last
// crosspoint and EQ rows from several bands.
TEST(ReportTable, RowLabelsInBothLanguages) {
  const LabelCase cases[] = {
      {kName, "Name", "通道名"},
      {kAllVolume, "Allvolume", "总静音"},
      {kFeedback, "Feedback", "防啸叫"},
      {kFirstCrosspoint, "Out1_MG", "Out1_分频"},
      {kFirstCrosspoint + 7, "Out8_MG", "Out8_分频"},
      {kAgcThreshold, "Threshold", "自动增益 阈值"},
      {kAgcRatio, "AGC_Ratio", "自动增益 比率"},
      {kCompRatio, "Comp_ratio", "压缩比"},
      {kLimThreshold, "Threshold", "压限电平"},
      {kLimRelease, "Release", "释放时间"},
      {kModeLo, "XMode_Lo", "高通类型"},
      {kSlopeHi, "XSLope_Hi", "低通斜率"},
      {EqRow(1, 0), "EQ1 Type", "均衡1 类型"},
      {EqRow(4, 1), "EQ4 Gain", "均衡4 增益"},
      {EqRow(7, 2), "EQ7 FQCY", "均衡7 频率"},
      {EqRow(9, 3), "EQ9 Q", "均衡9 斜率"},
  };
  const ReportTable en = BuildReportTable(Defaults(), LockFlags{}, kEn);
  const ReportTable zh = BuildReportTable(Defaults(), LockFlags{}, kZh);
  for (const auto& c : cases) {
    EXPECT_EQ(en.rows[c.row][0], c.en) << c.row;
    EXPECT_EQ(zh.rows[c.row][0], c.zh) << c.row;
  }
  EXPECT_EQ(zh.columns[1].title, "CH_A");  // titles are the same in both languages
}

// Describes one cell check. `change` mutates a default image, (row, column) picks the cell, `what`
// names the case in failure messages, and en/zh are the expected texts.
struct CellCase {
  const char* what;
  std::function<void(ParameterImage&)> change;
  int row;
  int column;
  const char* en;
  const char* zh;
};

// Channels here count from 0, so channel 0 lands in column kIn1 and output channel 2 lands in
// kOut3.
void In(ParameterImage& m, int ch, int off, int v) { m.SetU8(Region::kInput, ch, off, static_cast<uint8_t>(v)); }
void In16(ParameterImage& m, int ch, int off, int v) { m.SetI16(Region::kInput, ch, off, v); }
void Out16(ParameterImage& m, int ch, int off, int v) { m.SetI16(Region::kOutput, ch, off, v); }
// Points at the 8-byte block of one input EQ band. Bands count from 1, so band 1 starts right at
// in_field::kEq.
uint8_t* InBand(ParameterImage& m, int ch, int band) {
  return m.Record(Region::kInput, ch) + in_field::kEq + (band - 1) * 8;
}
// The cases write byte 2 of this block to change the high-pass family and byte 7 to change the
// low-pass slope, as the expected rows show.
uint8_t* OutXover(ParameterImage& m, int ch) { return m.Record(Region::kOutput, ch) + out_field::kCrossover; }

// Cells for rows that do not apply to a side must be empty, not an error: noise gate, crosspoints
// and AGC on outputs, and the limiter, crossover family and band 9 on inputs. An invalid feedback
// code (6) also gives an empty cell.
TEST(ReportTable, CellTextsOfEveryRowKind) {
  // Leaves the factory values alone, so those cases check how defaults are shown.
  auto none = [](ParameterImage&) {};
  const CellCase cases[] = {
      {"name, trimmed", [](ParameterImage& m) { TextToField(" Lectern", m.Record(Region::kInput, 0), 8); }, kName, kIn1,
       "Lectern", "Lectern"},
      {"apostrophe in a name", [](ParameterImage& m) { TextToField("O'Neil", m.Record(Region::kOutput, 2), 8); }, kName,
       kOut3, "O'Neil", "O'Neil"},
      {"muted", [](ParameterImage& m) { In(m, 0, in_field::kOn, 0); }, kMute, kIn1, "Mute", "Mute"},
      {"on", none, kMute, kOut1, "ON", "ON"},
      {"gain", [](ParameterImage& m) { In16(m, 0, in_field::kGain, 265); }, kGain, kIn1, "-3.5dB", "-3.5dB"},
      {"noise gate off", none, kNoiseGate, kIn1, "OFF", "OFF"},
      {"noise gate", [](ParameterImage& m) { In(m, 1, in_field::kNoiseGate, 60); }, kNoiseGate, kIn2, "-60dBu",
       "-60dBu"},
      {"no noise gate on outputs", none, kNoiseGate, kOut1, "", ""},
      {"polarity normal", none, kPolarity, kOut1, "+", "正相"},
      {"polarity inverted", [](ParameterImage& m) { In(m, 0, in_field::kPolarity, 0); }, kPolarity, kIn1, "-", "反相"},
      {"delay 481", [](ParameterImage& m) { In16(m, 0, in_field::kDelay, 481); }, kDelay, kIn1, "11ms", "11ms"},
      {"delay 240", [](ParameterImage& m) { In16(m, 0, in_field::kDelay, 240); }, kDelay, kIn1, "5.000ms", "5.000ms"},
      {"master", none, kAllVolume, kOut1, "-48.0dB", "-48.0dB"},
      {"master off", [](ParameterImage& m) { In16(m, 0, in_field::kMaster, 0); }, kAllVolume, kIn1, "OFF", "OFF"},
      {"feedback master on", none, kAllFeedback, kIn1, "ON", "开"},
      {"feedback master off", [](ParameterImage& m) { In(m, 0, in_field::kAllFeedback, 0); }, kAllFeedback, kIn1, "OFF",
       "关"},
      {"feedback level", none, kFeedback, kIn1, "3 Level", "3 级"},
      {"feedback off", [](ParameterImage& m) { In(m, 0, in_field::kFeedback, 0); }, kFeedback, kIn1, "OFF", "OFF"},
      {"feedback invalid code", [](ParameterImage& m) { In(m, 0, in_field::kFeedback, 6); }, kFeedback, kIn1, "", ""},
      {"crosspoint", none, kFirstCrosspoint, kIn1, "0dB", "0dB"},
      {"crosspoint off", none, kFirstCrosspoint + 1, kIn1, "OFF", "关"},
      {"no crosspoints on outputs", none, kFirstCrosspoint, kOut1, "", ""},
      {"AGC threshold off", none, kAgcThreshold, kIn1, "OFF", "OFF"},
      {"AGC target", [](ParameterImage& m) { In16(m, 0, in_field::kAgcTarget, 700); }, kAgcTarget, kIn1, "-10.0dB",
       "-10.0dB"},
      {"AGC response", none, kAgcResponse, kIn1, "50ms", "50ms"},
      {"AGC response fine", [](ParameterImage& m) { In(m, 0, in_field::kAgcResponse, 3); }, kAgcResponse, kIn1, "0.6ms",
       "0.6ms"},
      {"AGC release", none, kAgcRelease, kIn1, "150ms", "150ms"},
      {"AGC ratio", [](ParameterImage& m) { In(m, 0, in_field::kAgcRatio, 16); }, kAgcRatio, kIn1, "1:2.5", "1:2.5"},
      {"no AGC on outputs", none, kAgcRatio, kOut1, "", ""},
      {"compressor off", none, kCompLevel, kOut1, "OFF", "OFF"},
      {"compressor level", [](ParameterImage& m) { Out16(m, 0, out_field::kCompLevel, 200); }, kCompLevel, kOut1,
       "-10.0dB", "-10.0dB"},
      {"compressor ratio", [](ParameterImage& m) { In(m, 0, in_field::kCompRatio, 16); }, kCompRatio, kIn1, "2.5:1",
       "2.5:1"},
      {"limiter threshold", [](ParameterImage& m) { Out16(m, 0, out_field::kLimThreshold, 250); }, kLimThreshold, kOut1,
       "-5.0dB", "-5.0dB"},
      {"limiter attack", none, kLimAttack, kOut1, "50ms", "50ms"},
      {"no limiter on inputs", none, kLimRelease, kIn1, "", ""},
      {"family", [](ParameterImage& m) { OutXover(m, 0)[2] = 1; }, kModeLo, kOut1, "Bessel", "贝塞尔"},
      {"family L_R", none, kModeHi, kOut1, "L_R", "宁克"},
      {"no family on inputs", none, kModeLo, kIn1, "", ""},
      {"high-pass frequency", none, kFreqLo, kIn1, "20Hz", "20Hz"},
      {"low-pass slope", [](ParameterImage& m) { OutXover(m, 0)[7] = 2; }, kSlopeHi, kOut1, "24dB/oct", "24dB/oct"},
      {"band type", none, EqRow(1, 0), kIn1, "PEQ", "参量均衡"},
      {"shelf type", [](ParameterImage& m) { InBand(m, 0, 2)[7] = 1; }, EqRow(2, 0), kIn1, "Lo_Shf", "低调"},
      {"band gain", [](ParameterImage& m) { PutI16(InBand(m, 0, 1) + 2, 460); }, EqRow(1, 1), kIn1, "6.0dB", "6.0dB"},
      {"band at 0 dB", none, EqRow(1, 1), kIn1, "0.0dB", "0.0dB"},
      {"band frequency", none, EqRow(1, 2), kIn1, "39Hz", "39Hz"},
      {"band width", none, EqRow(1, 3), kIn1, "0.30oct", "0.30oct"},
      {"shelf slope", [](ParameterImage& m) { InBand(m, 0, 3)[7] = 2, InBand(m, 0, 3)[6] = 1; }, EqRow(3, 3), kIn1,
       "12dB/oct", "12dB/oct"},
      {"output band 9", none, EqRow(9, 2), kOut1, "10000Hz", "10000Hz"},
      {"no band 9 on inputs", none, EqRow(9, 0), kIn1, "", ""},
  };
  for (const auto& c : cases) {
    // A fresh image per case keeps each expectation independent of the cases before it.
    ParameterImage image = Defaults();
    c.change(image);
    EXPECT_EQ(BuildReportTable(image, LockFlags{}, kEn).rows[c.row][c.column], c.en) << c.what;
    EXPECT_EQ(BuildReportTable(image, LockFlags{}, kZh).rows[c.row][c.column], c.zh) << c.what;
  }
}

// With only the input EQ lock set, columns 1 to 8 must show the lock word in exactly the 32 EQ
// rows from kFirstEq. The rows after them stay empty, since inputs have no band 9. The gain row is
// checked too, to show that unrelated rows still display their values.
TEST(ReportTable, LockedInputEqualiserShowsLockInAllItsCellsAndBandNineStaysEmpty) {
  LockFlags locks;
  locks.flags[lock::kInputEq] = 1;
  // Pairs each language with the lock word it should use.
  for (auto [lang, text] : {std::pair{kEn, "Lock"}, std::pair{kZh, "锁定"}}) {
    const ReportTable t = BuildReportTable(Defaults(), locks, lang);
    for (int col = 1; col <= 8; ++col) {
      int locked = 0;
      // The bool from == counts as 0 or 1, so `locked` ends as the number of matching cells.
      for (int row = kFirstEq; row < kFirstEq + 32; ++row) locked += t.rows[row][col] == text;
      EXPECT_EQ(locked, 32) << col;
      for (int row = kFirstEq + 32; row < kReportRows; ++row) EXPECT_EQ(t.rows[row][col], "") << row;
      EXPECT_EQ(t.rows[kGain][col], "0.0dB");
    }
    // The outputs' equalisers have their own flag.
    EXPECT_EQ(t.rows[EqRow(1, 0)][kOut1], lang == kEn ? "PEQ" : "参量均衡");
    EXPECT_EQ(t.rows[EqRow(9, 2)][kOut1], "10000Hz");
  }
}

// `input` picks the side the flag belongs to: columns 1 to 8 when true, 9 to 16 otherwise.
struct LockCase {
  int flag;
  std::vector<int> rows;  // the rows it masks on its side
  bool input;
};

// Compares each single-lock table cell by cell with the unlocked one. Every cell that differs must
// read "Lock" and sit on the flag's side. The listed rows are only a sample, checked in one column
// of that side, and masked > 0 proves the flag changes something.
TEST(ReportTable, EachLockMasksItsRowsOnItsSideOnly) {
  const LockCase cases[] = {
      {lock::kInputLabel, {kName}, true},
      {lock::kOutputMute, {kMute}, false},
      {lock::kInputGain, {kGain}, true},
      {lock::kInputNoiseGate, {kNoiseGate}, true},
      {lock::kOutputPolarity, {kPolarity}, false},
      {lock::kInputDelay, {kDelay}, true},
      {lock::kOutputMainVolume, {kAllVolume}, false},
      {lock::kInputMainFeedback, {kAllFeedback}, true},
      {lock::kInputFeedback, {kFeedback}, true},
      {lock::kInputMatrix, {kFirstCrosspoint, kFirstCrosspoint + 7}, true},
      {lock::kInputCompAgc, {kAgcThreshold, kAgcRatio, kCompLevel, kCompRatio}, true},
      {lock::kOutputCompLimit, {kCompLevel, kCompRatio, kLimThreshold, kLimRelease}, false},
      {lock::kInputXover, {kFreqLo, kSlopeLo, kFreqHi, kSlopeHi}, true},
      {lock::kOutputXover, {kModeLo, kFreqLo, kModeHi, kSlopeHi}, false},
      {lock::kOutputEq, {EqRow(1, 0), EqRow(9, 3)}, false},
  };
  // Built once and shared, since the unlocked table is the same for every case.
  const ReportTable open = BuildReportTable(Defaults(), LockFlags{}, kEn);
  for (const auto& c : cases) {
    LockFlags locks;
    locks.flags[c.flag] = 1;
    const ReportTable t = BuildReportTable(Defaults(), locks, kEn);
    int masked = 0;
    for (int row = 0; row < kReportRows; ++row)
      for (int col = 1; col < kReportColumns; ++col) {
        if (t.rows[row][col] == open.rows[row][col]) continue;
        EXPECT_EQ(t.rows[row][col], "Lock") << c.flag << " row " << row;
        EXPECT_EQ(col <= 8, c.input) << c.flag << " column " << col;
        ++masked;
      }
    for (int row : c.rows) EXPECT_EQ(t.rows[row][c.input ? kIn2 : kOut3], "Lock") << c.flag << " row " << row;
    EXPECT_GT(masked, 0) << c.flag;
  }
}

// A non-default band gain is set first, so the equality check covers more than factory bytes.
TEST(ReportTable, BuildingLeavesTheImageUntouched) {
  ParameterImage image = Defaults();
  PutI16(InBand(image, 0, 1) + 2, 460);
  const ParameterImage before = image;
  BuildReportTable(image, LockFlags{}, kEn);
  // This relies on ParameterImage having operator==, which compares the whole image.
  EXPECT_EQ(image, before);
}

// Rows to print, rows that fit on a page, and the expected page count.
struct PageCase {
  int rows;
  int per_page;
  int pages;
};

// The count is rounded up: 71 rows at 40 a page need 2 pages, 81 need 3, while 80 fit exactly on
// 2. Zero rows give zero pages. A zero per-page count is treated as one row a page, so 71 rows
// give 71 pages.
TEST(ReportPrintLayout, PageCountIsRoundedUp) {
  const PageCase cases[] = {{71, 40, 2}, {80, 40, 2}, {81, 40, 3}, {40, 40, 1}, {1, 40, 1}, {0, 40, 0}, {71, 0, 71}};
  for (const auto& c : cases) EXPECT_EQ(PageCount(c.rows, c.per_page), c.pages) << c.rows << "/" << c.per_page;
}

// The cases pin the spare-row rule. A first argument of 41 * 101 gives 40 rows, adding 100 more
// still gives 40, and reaching 42 * 101 gives 41.
TEST(ReportPrintLayout, RowsPerPageLeavesOneRowSpare) {
  EXPECT_EQ(RowsPerPage(41 * 101, 100), 40);
  EXPECT_EQ(RowsPerPage(41 * 101 + 100, 100), 40);
  EXPECT_EQ(RowsPerPage(42 * 101, 100), 41);
  EXPECT_EQ(RowsPerPage(50, 100), 1);  // a tiny page still prints a row a page
}

// The screen widths total 1282, and the printable width 2564 is exactly double. So each column
// doubles: the first edge is margin 100 + 260, each channel column is 144 wide, and the last edge
// is margin + 2564.
TEST(ReportPrintLayout, ColumnsKeepTheScreenProportionsAcrossThePrintableWidth) {
  std::vector<int> widths{130};
  widths.insert(widths.end(), 16, 72);
  // The result holds one right-hand edge per column, each offset by the left margin of 100.
  const auto edges = ColumnBoundaries(widths, 100, 2564);  // twice the 1282 screen pixels
  ASSERT_EQ(edges.size(), 17u);
  EXPECT_EQ(edges[0], 100 + 260);
  EXPECT_EQ(edges[1] - edges[0], 144);
  EXPECT_EQ(edges.back(), 100 + 2564);
  // Three equal columns over 100 give edges at 33 and 66, with the fractions cut off. The last
  // edge still lands exactly on the full width.
  EXPECT_EQ(ColumnBoundaries({1, 1, 1}, 0, 100), (std::vector<int>{33, 66, 100}));
}

}  // namespace
}  // namespace zorvan
