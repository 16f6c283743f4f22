// Dialog units to pixels for the windows' "Arial 8" dialog base: one horizontal unit is 1.5 px, one
// vertical unit 1.625 px. HiDPI scaling comes on top of this through Qt.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace zorvan::dlu {

constexpr int X(int units) { return (units * 3 + (units >= 0 ? 1 : -1)) / 2; }
constexpr int Y(int units) { return (units * 13 + (units >= 0 ? 4 : -4)) / 8; }

inline QPoint Point(int x, int y) { return {X(x), Y(y)}; }
inline QSize Size(int w, int h) { return {X(w), Y(h)}; }
// A control's rectangle as a dialog template gives it: position and size in dialog units.
inline QRect Rect(int x, int y, int w, int h) { return {X(x), Y(y), X(w), Y(h)}; }

}  // namespace zorvan::dlu
