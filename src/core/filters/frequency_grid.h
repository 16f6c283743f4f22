// The 241 fixed frequencies every equaliser curve is evaluated and drawn on.
#pragma once

#include <array>
#include <cstddef>

namespace zorvan {

inline constexpr int kGridPoints = 241;
inline constexpr int kGridLast = kGridPoints - 1;
// 2000 Hz, where shelves change sides.
inline constexpr int kGridPoint2000 = 160;

// The stored table: a 0.0 entry, then points 0 ... 240. The frequency spinner reads the 0.0 entry when it
// steps below point 0, so it is part of the table rather than a special case.
extern const std::array<double, kGridPoints + 1> kFrequencyGridTable;

// Point i (0 ... 240); i = -1 gives the 0.0 entry.
inline double GridFrequency(int i) { return kFrequencyGridTable[static_cast<std::size_t>(i + 1)]; }

// Nearest grid point to f: the first point at or above f (240 if none), or the one below it when f is
// strictly nearer to that; a tie goes to the upper point.
int NearestGridIndex(double f);

}  // namespace zorvan
