/*
 * These wrappers pass the view's width or height to the shared conversion routines.
 * MakeGridColumns computes every grid point's x once, so a single table serves all curves of one
 * width.
 */
#include "core/filters/eq_axes.h"

#include "core/protocol/data_conver.h"

namespace zorvan {

double EqAxes::X(double f) const { return FreqToX(w, f); }
int EqAxes::FrequencyAt(double x) const { return static_cast<int>(XToFreq(w, x)); }
GridColumns MakeGridColumns(const EqAxes& axes) {
  GridColumns x;
  for (int i = 0; i < kGridPoints; ++i) x[i] = axes.X(GridFrequency(i));
  return x;
}

int EqAxes::GainAt(double y) const { return YToDb(h, y); }

}  // namespace zorvan
