// Where the console's controls sit. Positions of the window's own regions are kept in dialog units and
// converted here, once, for an "Arial 8" dialog base; the insides of a strip follow the sizes of their
// pictures and are given in pixels.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

#include "ui/widgets/dialog_units.h"

namespace zorvan::layout {

constexpr int DluX(double x) { return dlu::X(x); }
constexpr int DluY(double y) { return dlu::Y(y); }
inline QPoint Dlu(double x, double y) { return {DluX(x), DluY(y)}; }
inline QRect DluRect(double x, double y, double w, double h) { return {DluX(x), DluY(y), DluX(w), DluY(h)}; }

// The window: 853 x 403 dialog units.
inline QSize WindowSize() { return {DluX(853), DluY(403)}; }

// Input strip frames (group boxes 4970+n): 115 x 42, one column.
inline constexpr double kInputRowsY[8] = {0, 40, 82, 122, 163, 204, 245, 285};
inline QPoint InputStrip(int n) { return Dlu(1, kInputRowsY[n]); }
// Output strip frames (group boxes 4980+n): 88 x 68, one row from x = 118 in steps of about 91.
inline QPoint OutputStrip(int n) { return Dlu(118 + 91 * n, 332); }

// Centre regions.
inline QRect GraphArea() { return DluRect(126, 10, 510, 177); }
inline QRect PanelArea() { return QRect(Dlu(121, 195), QPoint(DluX(850), DluY(330))); }
inline QRect MatrixArea() { return QRect(Dlu(117, 0), QPoint(DluX(853) - 1, DluY(330))); }

// Compact grid: 64 cells in the block 660..792 x 92..188.
inline QPoint GridCell(int row, int col) { return Dlu(660 + 16.5 * col, 92 + 12 * row); }
inline QRect GridBlock() { return QRect(Dlu(660, 92), QPoint(DluX(792), DluY(188))); }

// Master section.
inline QPoint MasterFader() { return Dlu(804, 58); }
inline QPoint MasterValue() { return Dlu(804, 158); }
inline QPoint MasterOnOff() { return Dlu(808, 172); }
inline QPoint BackToMatrix() { return Dlu(650, 59); }

// Action row: six buttons at y = 3; the language button below the last.
inline QPoint ActionButton(int j) { return Dlu(647 + 34 * j, 3); }
inline QPoint LanguageButton() { return Dlu(806, 21); }

// Lower left corner.
inline QPoint FeedbackMaster() { return Dlu(5, 335); }
inline QPoint ConnectButton() { return Dlu(5, 382); }
inline QPoint MatrixViewButton() { return Dlu(79, 335); }
inline QRect ProgressBar() { return DluRect(80, 384, 30, 9); }
// 1866, 1865, 1867; the NAME and LINK rows run on beneath the matrix-view button, so a 16-character
// program name and a network address show whole in the same face as the program number.
inline QRect StatusField(int row) { return DluRect(33, 348 + 11 * row, row == 0 ? 45 : 77, 10); }
inline QRect StatusCaption(int row) { return DluRect(5, 348 + 11 * row, 27, 10); }

// Inside an input strip (172 x 68 px, the size of picture 148).
namespace in_strip {
inline constexpr QPoint kMeter{5, 4};
inline constexpr QSize kMeterSize{8, 60};
inline constexpr QPoint kFader{15, 5};
inline constexpr QPoint kSelect{50, 5};
inline constexpr QPoint kOnOff{89, 5};
inline constexpr QPoint kShow{122, 5};
inline constexpr QRect kGainField{50, 26, 50, 18};
inline constexpr QRect kGainSpin{100, 26, 13, 18};
inline constexpr QRect kGainUnit{114, 26, 18, 18};
// An eight-letter name shows whole; the link list keeps room for "Link A" and its arrow.
inline constexpr QRect kName{50, 46, 67, 18};
inline constexpr QRect kLink{119, 46, 50, 18};
}  // namespace in_strip

// Inside an output strip (132 x 110 px, the size of picture 149).
namespace out_strip {
inline constexpr QPoint kMeter{5, 8};
inline constexpr QSize kMeterSize{8, 94};
inline constexpr QPoint kFader{15, 7};
inline constexpr QPoint kSelect{54, 6};
inline constexpr QPoint kOnOff{96, 6};
inline constexpr QRect kName{54, 27, 72, 18};
inline constexpr QRect kGainField{54, 48, 46, 18};
inline constexpr QRect kGainSpin{100, 48, 13, 18};
inline constexpr QRect kGainUnit{113, 48, 16, 18};
inline constexpr QRect kLink{54, 69, 72, 18};
inline constexpr QPoint kShow{54, 89};
}  // namespace out_strip

}  // namespace zorvan::layout
