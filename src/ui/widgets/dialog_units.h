// Dialog units to pixels for the windows' "Arial 8" dialog base: one horizontal unit is 1.5 px, one
// vertical unit 1.625 px. HiDPI scaling comes on top of this through Qt.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace zorvan::dlu {

// Rounded to the nearest pixel; half units occur where a template spaces controls evenly.
constexpr int X(double units) { return static_cast<int>(units * 1.5 + (units >= 0 ? 0.5 : -0.5)); }
constexpr int Y(double units) { return static_cast<int>(units * 1.625 + (units >= 0 ? 0.5 : -0.5)); }

inline QPoint Point(int x, int y) { return {X(x), Y(y)}; }
inline QSize Size(int w, int h) { return {X(w), Y(h)}; }
// A control's rectangle as a dialog template gives it: position and size in dialog units.
inline QRect Rect(int x, int y, int w, int h) { return {X(x), Y(y), X(w), Y(h)}; }

// A dialog template laid into a region of a fixed pixel size: its units stretched to fill the region
// (the channel panels fill the console's panel region whatever their template width).
struct Fit {
  double fx = 1.5;
  double fy = 1.625;
  Fit() = default;
  Fit(QSize template_units, QSize pixels)
      : fx(static_cast<double>(pixels.width()) / template_units.width()),
        fy(static_cast<double>(pixels.height()) / template_units.height()) {}
  int X(double units) const { return static_cast<int>(units * fx + 0.5); }
  int Y(double units) const { return static_cast<int>(units * fy + 0.5); }
  QPoint Point(double x, double y) const { return {X(x), Y(y)}; }
};

}  // namespace zorvan::dlu
