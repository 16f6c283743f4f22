// Axis mappings of the equaliser curve view: 20 Hz ... 20 kHz over three decades, +40 ... -80 dB.
#pragma once

#include <array>

#include "core/filters/frequency_grid.h"

namespace zorvan {

// Where the graph area sits inside the view control.
inline constexpr int kEqGraphLeft = 35;
inline constexpr int kEqGraphTop = 10;

// Pixel mappings for a graph area of w x h pixels, relative to the graph's top-left corner.
struct EqAxes {
  int w = 0;
  int h = 0;

  int Decade() const { return w / 3; }
  double X(double f) const;       // log10(f / 20) x (w div 3)
  // Inline: every curve point of every filter passes through here.
  double YScale() const { return h / 120.0; }
  double Y(double db) const { return YScale() * (40 - db); }
  int FrequencyAt(double x) const;  // 20 x 10^(x / (w div 3)), limited to 20 ... 20000, truncated
  int GainAt(double y) const;       // 40 - y x 120 / h, halves away from zero
};

// x of every grid point, relative to the graph's left edge: the same for every curve of one width, so one
// table serves all the filters of a graph.
using GridColumns = std::array<double, kGridPoints>;
GridColumns MakeGridColumns(const EqAxes& axes);

// The frequencies of the vertical grid: 20, 30 ... 100, 200 ... 1000, 2000 ... 10000 Hz. Lines are drawn
// from 30 Hz on; 20 Hz is the left edge.
inline constexpr std::array<int, 27> kEqGridLineFrequencies = {
    20,   30,   40,   50,   60,   70,   80,   90,   100,  200,  300,  400,  500, 600,
    700,  800,  900,  1000, 2000, 3000, 4000, 5000, 6000, 7000, 8000, 9000, 10000};
// Control x of a grid frequency: trunc(x(f)) + 35.
inline int EqGridLineX(const EqAxes& axes, int f) { return static_cast<int>(axes.X(f)) + kEqGraphLeft; }

}  // namespace zorvan
