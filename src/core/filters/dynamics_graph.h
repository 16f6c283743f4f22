// Geometry of the two dynamics transfer graphs: the input's AGC-and-compressor curve over -80 ... +20 dB
// and the output's compressor-and-limiter curve over -30 ... +20 dB, with their handles, hit-test order and
// drag arithmetic. Both axes use the same code scale: x is the input level, y the output level.
#pragma once

#include <array>
#include <cstdint>

#include "core/filters/view_types.h"

namespace zorvan {

enum class DynGraph { kAgc, kCompLimit };

enum class DynHandle { kNone, kThreshold, kTarget, kAgcRatio, kCompLevel, kCompRatio, kLimiter };

class DynamicsGeometry {
 public:
  // Lays the graph out in its client rectangle.
  DynamicsGeometry(DynGraph graph, Rect client);

  DynGraph Graph() const { return graph_; }
  const Rect& Client() const { return client_; }
  const Rect& Plot() const { return plot_; }
  int Span() const { return span_; }  // codes across the plot: 1000 or 500
  double Sx() const { return sx_; }
  double Sy() const { return sy_; }

  // A code on the diagonal (the AGC graph draws its points one pixel higher).
  PointF Diagonal(double v) const;
  // A point at input code x, output code y.
  PointF At(double x, double y) const;
  // Where the curve and the reference line start, and the plot's top-right corner.
  PointF Start() const;
  PointF TopRight() const;

  struct HandleMark {
    DynHandle id = DynHandle::kNone;
    PointF centre;
    Rect box;  // 6 x 6, centred on the point
    Rgb colour;
  };
  struct Curve {
    std::array<PointF, 6> points{};
    int point_count = 0;
    std::array<HandleMark, 5> handles{};  // in hit-test order
    int handle_count = 0;
    bool limiter_line = false;  // a horizontal reference at the limiter threshold
    double limiter_y = 0;
  };
  // The curve and handles of a channel record (input record for the AGC graph, output record otherwise).
  Curve Build(const uint8_t* record) const;
  // The first handle, in the order for the record's values, that holds p.
  DynHandle HitTest(const uint8_t* record, Point p) const;

  struct DragResult {
    bool changed = false;
    int offset = 0;  // byte offset of the field in the record
    int value = 0;   // the new code (ratios snapped)
  };
  // Drags a handle to pointer height y and writes the record when the value changes.
  DragResult Drag(uint8_t* record, DynHandle handle, int y) const;

 private:
  Rect HandleBox(PointF c) const;
  int CodeAtY(double y) const;

  DynGraph graph_;
  Rect client_;
  Rect plot_;
  int span_;
  double sx_;
  double sy_;
};

// A dragged ratio: truncated, snapped to whole and half ratios above 2.0, limited to 1 ... 191.
int SnapDraggedRatio(double q);

}  // namespace zorvan
