// The parameter report: every parameter of the eight inputs and eight outputs as one table of texts, one
// column per channel and one row per parameter, with function-locked fields masked. The window, the
// printout, the spreadsheet export and zorvanctl all show these same texts.
#pragma once

#include <string>
#include <vector>

#include "core/protocol/edition.h"
#include "core/protocol/parameter_image.h"
#include "core/protocol/records.h"
#include "core/text/names.h"

namespace zorvan {

inline constexpr int kReportColumns = 1 + 2 * kChannels;  // labels, inputs A-H, outputs 1-8
inline constexpr int kReportRows = 71;
inline constexpr int kReportLabelWidth = 130;  // on-screen column widths in pixels
inline constexpr int kReportChannelWidth = 72;

// Row numbers of the groups.
namespace report_row {
inline constexpr int kName = 0, kMute = 1, kGain = 2, kNoiseGate = 3, kPolarity = 4, kDelay = 5, kAllVolume = 6,
                     kAllFeedback = 7, kFeedback = 8, kFirstCrosspoint = 9, kAgcThreshold = 17, kAgcTarget = 18,
                     kAgcResponse = 19, kAgcRelease = 20, kAgcRatio = 21, kCompLevel = 22, kCompAttack = 23,
                     kCompRelease = 24, kCompRatio = 25, kLimThreshold = 26, kLimAttack = 27, kLimRelease = 28,
                     kModeLo = 29, kFreqLo = 30, kSlopeLo = 31, kModeHi = 32, kFreqHi = 33, kSlopeHi = 34,
                     kFirstEq = 35;
inline constexpr int kEqRowsPerBand = 4;  // type, gain, frequency, Q
}  // namespace report_row

enum class ReportAlign { kLeft, kCenter, kRight };

struct ReportColumn {
  std::string title;
  int width = 0;  // on-screen pixels; the printout keeps the proportions
  ReportAlign align = ReportAlign::kCenter;
};

struct ReportTable {
  std::vector<ReportColumn> columns;
  std::vector<std::vector<std::string>> rows;  // each row holds one text per column, the label first
};

inline constexpr TwinText kReportCaption{"参数值显示", "Data View"};
inline constexpr TwinText kReportLockText{"锁定", "Lock"};

// "CH_A" ... "CH_H" for columns 1-8, "CH_1" ... "CH_8" for 9-16, "Type" for column 0.
std::string ReportColumnTitle(int column);
// The label of row 0-70 in the language.
std::string ReportRowLabel(int row, UiLanguage lang);

// The whole table from an image and the function lock flags; no device access. Channel names are read in
// `charset`, the device's code page.
ReportTable BuildReportTable(const ParameterImage& image, const LockFlags& locks, UiLanguage lang,
                             const std::string& charset = kDefaultNameEncoding);

// The channel a column shows, "in1" ... "in8", "out1" ... "out8" ("" for column 0).
std::string ReportColumnChannel(int column);

// One parameter two programs hold differently: channel ("in1".."out8"), the report's row label, each side's text.
struct ReportDifference {
  std::string channel;
  std::string label;
  std::string a, b;
};
// Every parameter that differs between two report tables, in the report's order.
std::vector<ReportDifference> DiffReportTables(const ReportTable& a, const ReportTable& b);

}  // namespace zorvan
