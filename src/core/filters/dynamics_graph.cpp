/*
 * Builds a dynamics graph's drawn curve and handle marks from a channel record, hit-tests the
 * pointer against that same build, and turns a vertical drag into a new field code written back
 * into the record. The plot rectangle and the pixels-per-code scales are fixed at construction.
 * Build, HitTest and Drag each reread the record, so handles, hit-testing and drags always follow
 * the current bytes. On the AGC graph the compressor level is shifted onto the AGC axis by
 * kCompOnAgcScale on the way in and out.
 */
#include "core/filters/dynamics_graph.h"

#include <algorithm>
#include <cmath>

#include "core/protocol/bytes.h"
#include "core/protocol/data_conver.h"
#include "core/protocol/parameter_image.h"

namespace zorvan {
namespace {

// The same colour marks different fields on the two graphs: green is the AGC threshold on one and
// the compressor level on the other.
constexpr Rgb kGreen{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0}, kCyan{0, 255, 255},
    kMagenta{255, 0, 255};

int Trunc(double v) { return std::isnan(v) ? 0 : static_cast<int>(std::clamp(v, -1.0e9, 1.0e9)); }

// Records come from files and devices: the graph uses each level limited to its scale and each ratio to
// the codes that exist, while the record keeps its own bytes.
double Level(const uint8_t* p, int max) { return std::clamp<int>(GetI16(p), 0, max); }
// Codes below 1 or above kRatioMaxCode are drawn as the nearest valid ratio.
double Ratio(uint8_t code) { return RatioValue(std::clamp<int>(code, 1, kRatioMaxCode)); }

}  // namespace

// The first clamp keeps the cast defined for huge or infinite quotients before NormaliseRatio
// snaps the code.
int SnapDraggedRatio(double q) {
  int code = static_cast<int>(std::clamp(q, -1.0e6, 1.0e6));
  code = NormaliseRatio(code);
  return std::clamp(code, 1, kRatioMaxCode);
}

// The plot is inset 20 pixels left, 10 top, 10 right and 15 bottom. sx_ and sy_ are pixels per
// code, so a plot 500 pixels wide over the AGC span of 1000 gives sx_ 0.5.
DynamicsGeometry::DynamicsGeometry(DynGraph graph, Rect client)
    : graph_(graph),
      client_(client),
      plot_{client.left + 20, client.top + 10, client.right - 10, client.bottom - 15},
      span_(graph == DynGraph::kAgc ? 1000 : 500),
      sx_(static_cast<double>(plot_.Width()) / span_),
      sy_(static_cast<double>(plot_.Height()) / span_) {}

// Pixel y grows downward, so the output code is subtracted from the bottom. For example, AGC with
// bottom 250, sy_ 0.25 and code 400 gives 250 - 100 - 1 = 149.
PointF DynamicsGeometry::At(double x, double y) const {
  return {plot_.left + x * sx_, plot_.bottom - y * sy_ - (graph_ == DynGraph::kAgc ? 1 : 0)};
}

PointF DynamicsGeometry::Diagonal(double v) const { return At(v, v); }

// Built directly rather than through At, so it gets no one-pixel AGC shift; it sits two pixels
// above the plot bottom.
PointF DynamicsGeometry::Start() const { return {static_cast<double>(plot_.left), plot_.bottom - 2.0}; }

PointF DynamicsGeometry::TopRight() const {
  return {static_cast<double>(plot_.right), static_cast<double>(plot_.top)};
}

Rect DynamicsGeometry::HandleBox(PointF c) const {
  const int x = Trunc(c.x), y = Trunc(c.y);
  return {x - 3, y - 3, x + 3, y + 3};
}

// This inverts At's y without the AGC one-pixel shift and truncates. A plot with no height (sy_ 0)
// yields 0 instead of dividing.
int DynamicsGeometry::CodeAtY(double y) const { return sy_ > 0 ? Trunc((plot_.bottom - y) / sy_) : 0; }

// Points and handles are appended in order into fixed arrays; point_count and handle_count say how
// many are valid.
DynamicsGeometry::Curve DynamicsGeometry::Build(const uint8_t* record) const {
  Curve c;
  const auto add_point = [&](PointF p) { c.points[static_cast<size_t>(c.point_count++)] = p; };
  const auto add_handle = [&](DynHandle id, PointF p, Rgb colour) {
    c.handles[static_cast<size_t>(c.handle_count++)] = {id, p, HandleBox(p), colour};
  };
  if (graph_ == DynGraph::kAgc) {
    const double t = Level(record + in_field::kAgcThreshold, span_);
    const double g = Level(record + in_field::kAgcTarget, span_);
    const double r1 = Ratio(record[in_field::kAgcRatio]);
    // The compressor level is limited on its own scale and then shifted up by kCompOnAgcScale onto
    // the AGC axis.
    const double v = Level(record + in_field::kCompLevel, in_field::kCompOnAgcScale) + in_field::kCompOnAgcScale;
    const double r2 = Ratio(record[in_field::kCompRatio]);
    const PointF a = Diagonal(t), b = At(t, g - (g - t) / r1), p = Diagonal(g), d = Diagonal(v);
    // e is the right-edge output above the compressor knee, compressed by r2. With span 1000, v
    // 800 and r2 4, its y code is 800 + 200 / 4 = 850.
    const PointF e = At(span_, v + (span_ - v) / r2);
    for (PointF q : {Start(), a, b, p, d, e}) add_point(q);
    // Hit-test order: a handle pinned against another must stay reachable.
    if (t == span_) {
      add_handle(DynHandle::kThreshold, a, kGreen);
      add_handle(DynHandle::kTarget, p, kBlue);
      add_handle(DynHandle::kCompLevel, d, kCyan);
      add_handle(DynHandle::kCompRatio, e, kMagenta);
      add_handle(DynHandle::kAgcRatio, b, kYellow);
    } else if (g < span_) {
      add_handle(DynHandle::kCompLevel, d, kCyan);
      add_handle(DynHandle::kCompRatio, e, kMagenta);
      add_handle(DynHandle::kTarget, p, kBlue);
      add_handle(DynHandle::kAgcRatio, b, kYellow);
      add_handle(DynHandle::kThreshold, a, kGreen);
    } else {
      add_handle(DynHandle::kTarget, p, kBlue);
      add_handle(DynHandle::kCompLevel, d, kCyan);
      add_handle(DynHandle::kCompRatio, e, kMagenta);
      add_handle(DynHandle::kAgcRatio, b, kYellow);
      add_handle(DynHandle::kThreshold, a, kGreen);
    }
    return c;
  }
  const double k = Level(record + out_field::kCompLevel, span_);
  const double l = Level(record + out_field::kLimThreshold, span_);
  const double r = Ratio(record[out_field::kCompRatio]);
  // r_out is the right-edge output with no limiter. If it exceeds l, the curve flattens where k +
  // (x - k) / r = l. For example, span 500, k 200, r 2, l 300 gives r_out 350, a knee at x 400,
  // then a flat line at 300.
  const double r_out = k + (span_ - k) / r;
  const PointF kp = Diagonal(k), rp = At(span_, r_out);
  add_point(Start());
  add_point(kp);
  if (r_out > l) {
    add_point(At(k + (l - k) * r, l));
    add_point(At(span_, l));
  } else {
    add_point(rp);
  }
  add_handle(DynHandle::kCompLevel, kp, kGreen);
  add_handle(DynHandle::kLimiter, Diagonal(l), kYellow);
  // The ratio handle stays at the unlimited right-edge point even when the drawn curve is limited
  // below it.
  add_handle(DynHandle::kCompRatio, rp, kBlue);
  c.limiter_line = l < span_;
  c.limiter_y = At(0, l).y;
  return c;
}

// The layout is rebuilt from the record, so the boxes match what Build draws; the first box
// holding p wins.
DynHandle DynamicsGeometry::HitTest(const uint8_t* record, Point p) const {
  const Curve c = Build(record);
  for (int i = 0; i < c.handle_count; ++i)
    if (c.handles[static_cast<size_t>(i)].box.Contains(p)) return c.handles[static_cast<size_t>(i)].id;
  return DynHandle::kNone;
}

DynamicsGeometry::DragResult DynamicsGeometry::Drag(uint8_t* record, DynHandle handle, int y) const {
  DragResult out;
  // The pointer code is clamped to 0 ... span_.
  const int v = std::clamp(CodeAtY(y), 0, span_);
  // A non-positive divisor is replaced by 1. For example, num 100 and d 50 give 2 × 10 - 9 = 11
  // before snapping.
  const auto ratio = [&](double num, double d) { return SnapDraggedRatio(num / (d > 0 ? d : 1) * 10 - 9); };
  bool byte_field = false;
  if (graph_ == DynGraph::kAgc) {
    const int t = GetI16(record + in_field::kAgcThreshold);
    const int g = GetI16(record + in_field::kAgcTarget);
    const int comp = GetI16(record + in_field::kCompLevel);
    const PointF a = Diagonal(t), p = Diagonal(g), d = Diagonal(comp + in_field::kCompOnAgcScale);
    switch (handle) {
      case DynHandle::kThreshold:
        // The threshold may not rise above the target.
        out = {false, in_field::kAgcThreshold, std::min(v, g)};
        break;
      case DynHandle::kTarget:
        // The target is held between the threshold and the shifted compressor level.
        out = {false, in_field::kAgcTarget, std::min(std::max(v, t), comp + in_field::kCompOnAgcScale)};
        break;
      case DynHandle::kCompLevel: {
        // The pointer is read on the compressor's own scale, limited to 0 ... 500, and raised so
        // that the shifted level never falls below the target.
        int c = std::clamp(Trunc((plot_.bottom - y - in_field::kCompOnAgcScale * sy_) / sy_), 0, 500);
        if (c + in_field::kCompOnAgcScale < g) c = g - in_field::kCompOnAgcScale;
        out = {false, in_field::kCompLevel, c};
        break;
      }
      case DynHandle::kAgcRatio:
        // The pixel rise from threshold to target is divided by the pointer's distance below the
        // target.
        out = {false, in_field::kAgcRatio, ratio(a.y - p.y, y - p.y)};
        byte_field = true;
        break;
      case DynHandle::kCompRatio:
        // The knee's distance to the plot top is divided by its distance to the pointer.
        out = {false, in_field::kCompRatio, ratio(d.y - plot_.top, d.y - y)};
        byte_field = true;
        break;
      default:
        // Other handles leave the record untouched and report no change.
        return out;
    }
  } else {
    const int k = GetI16(record + out_field::kCompLevel);
    const int l = GetI16(record + out_field::kLimThreshold);
    switch (handle) {
      case DynHandle::kCompLevel:
        // The compressor level may not pass the limiter threshold; the limiter case below holds
        // the reverse.
        out = {false, out_field::kCompLevel, std::min(v, l)};
        break;
      case DynHandle::kLimiter:
        out = {false, out_field::kLimThreshold, std::max(v, k)};
        break;
      case DynHandle::kCompRatio: {
        const PointF kp = Diagonal(k);
        out = {false, out_field::kCompRatio, ratio(kp.y - plot_.top, kp.y - y)};
        byte_field = true;
        break;
      }
      default:
        return out;
    }
  }
  // Ratio fields are single bytes and levels are 16-bit. An unchanged value skips the write and
  // leaves changed false.
  const int stored = byte_field ? record[out.offset] : GetI16(record + out.offset);
  if (stored == out.value) return out;
  if (byte_field) {
    record[out.offset] = static_cast<uint8_t>(out.value);
  } else {
    PutI16(record + out.offset, out.value);
  }
  out.changed = true;
  return out;
}

}  // namespace zorvan
