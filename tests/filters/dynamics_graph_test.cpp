/*
 * Checks the layout, curve points, handle hit order and drag limits of the dynamics graphs: the
 * AGC graph over input records and the compressor/limiter graph over output records. Helper
 * records write only the fields the graph reads into zeroed record bytes. Build turns those bytes
 * into points and handles, HitTest finds the handle under a point and Drag rewrites fields in
 * place, so later calls in a test see earlier drags.
 */
#include "core/filters/dynamics_graph.h"

#include <gtest/gtest.h>

#include "core/protocol/bytes.h"
#include "core/protocol/parameter_image.h"

namespace zorvan {
namespace {

// Plot 400 x 300 from (20, 10) to (420, 310): AGC 0.4 x 0.3 pixels per code, compressor graph 0.8 x 0.6.
constexpr Rect kClient{0, 0, 430, 325};

// A zeroed input record with only the AGC and compressor fields set; I16 reads a 16-bit field back
// after a drag.
struct AgcRecord {
  uint8_t bytes[kInputRecordSize] = {};
  AgcRecord(int threshold, int target, int agc_ratio, int comp, int comp_ratio) {
    PutI16(bytes + in_field::kAgcThreshold, threshold);
    PutI16(bytes + in_field::kAgcTarget, target);
    bytes[in_field::kAgcRatio] = static_cast<uint8_t>(agc_ratio);
    PutI16(bytes + in_field::kCompLevel, comp);
    bytes[in_field::kCompRatio] = static_cast<uint8_t>(comp_ratio);
  }
  int I16(int off) const { return GetI16(bytes + off); }
};

// A zeroed output record with compressor level, limiter threshold and ratio set.
struct LimRecord {
  uint8_t bytes[kOutputRecordSize] = {};
  LimRecord(int comp, int limiter, int ratio) {
    PutI16(bytes + out_field::kCompLevel, comp);
    PutI16(bytes + out_field::kLimThreshold, limiter);
    bytes[out_field::kCompRatio] = static_cast<uint8_t>(ratio);
  }
  int I16(int off) const { return GetI16(bytes + off); }
};

TEST(DynamicsGraph, Layout) {
  const DynamicsGeometry agc(DynGraph::kAgc, kClient), lim(DynGraph::kCompLimit, kClient);
  EXPECT_EQ(agc.Plot(), (Rect{20, 10, 420, 310}));
  EXPECT_DOUBLE_EQ(agc.Sx(), 0.4);
  EXPECT_DOUBLE_EQ(agc.Sy(), 0.3);
  EXPECT_DOUBLE_EQ(lim.Sx(), 0.8);
  // 500 × 0.3 = 150 pixels above the bottom edge at 310.
  EXPECT_DOUBLE_EQ(agc.Diagonal(500).y, 310 - 150 - 1);  // the AGC graph draws one pixel higher
  EXPECT_DOUBLE_EQ(lim.Diagonal(250).y, 310 - 150);
  EXPECT_DOUBLE_EQ(agc.Start().y, 308);
}

TEST(DynamicsGraph, AgcAllOffIsThePlainDiagonal) {
  const DynamicsGeometry g(DynGraph::kAgc, kClient);
  AgcRecord rec(0, 0, 1, 500, 1);
  const auto c = g.Build(rec.bytes);
  ASSERT_EQ(c.point_count, 6);
  // Every point after the first lies on the diagonal; 4/3 is Sy/Sx, and 309 reflects the AGC
  // graph's one-pixel lift.
  for (int i = 1; i < c.point_count; ++i) EXPECT_DOUBLE_EQ(c.points[i].x - 20, (309 - c.points[i].y) * 4.0 / 3.0);
  // Threshold, target and AGC ratio at the bottom-left, the compressor handles at the top-right.
  for (int i = 0; i < c.handle_count; ++i) {
    const auto& h = c.handles[i];
    const bool compressor = h.id == DynHandle::kCompLevel || h.id == DynHandle::kCompRatio;
    EXPECT_DOUBLE_EQ(h.centre.x, compressor ? 420 : 20);
    EXPECT_DOUBLE_EQ(h.centre.y, compressor ? 9 : 309);
  }
  // With the target below the top, the compressor handles are tested first.
  EXPECT_EQ(g.HitTest(rec.bytes, {20, 309}), DynHandle::kTarget);
  EXPECT_EQ(g.HitTest(rec.bytes, {420, 9}), DynHandle::kCompLevel);
  EXPECT_EQ(g.HitTest(rec.bytes, {200, 200}), DynHandle::kNone);
}

TEST(DynamicsGraph, AgcCurvePoints) {
  const DynamicsGeometry g(DynGraph::kAgc, kClient);
  // Compressor codes sit on the AGC axis 500 codes up, so 300 is at 800. Past it, 3:1 raises
  // output by 200/3 over the last 200 input codes.
  AgcRecord rec(200, 600, 11, 300, 21);  // T -60 dB, G -20 dB, 2:1, compressor -0 dB (800), 3:1
  const auto c = g.Build(rec.bytes);
  EXPECT_DOUBLE_EQ(c.points[2].x, 20 + 200 * 0.4);
  EXPECT_DOUBLE_EQ(c.points[2].y, 310 - 400 * 0.3 - 1);  // B: output G - (G - T) / 2 = 400
  EXPECT_DOUBLE_EQ(c.points[4].x, 20 + 800 * 0.4);
  EXPECT_DOUBLE_EQ(c.points[5].y, 310 - (800 + 200 / 3.0) * 0.3 - 1);
}

TEST(DynamicsGraph, AgcHitOrderKeepsPinnedHandlesReachable) {
  const DynamicsGeometry g(DynGraph::kAgc, kClient);
  AgcRecord all_top(1000, 1000, 1, 500, 1);
  // When handles coincide at the top-right, threshold wins first, then target.
  EXPECT_EQ(g.HitTest(all_top.bytes, {420, 9}), DynHandle::kThreshold);
  AgcRecord target_top(300, 1000, 1, 500, 1);
  EXPECT_EQ(g.HitTest(target_top.bytes, {420, 9}), DynHandle::kTarget);
}

TEST(DynamicsGraph, AgcDragLimits) {
  const DynamicsGeometry g(DynGraph::kAgc, kClient);
  AgcRecord rec(100, 300, 1, 400, 1);
  // Pixel row for an AGC code, with integer arithmetic: 310 − code × 3 / 10.
  const auto y_for = [](int code) { return 310 - code * 3 / 10; };
  auto r = g.Drag(rec.bytes, DynHandle::kThreshold, y_for(500));
  EXPECT_TRUE(r.changed);
  EXPECT_EQ(rec.I16(in_field::kAgcThreshold), 300);  // stops at the target
  // The threshold already sits at the target, so a further drag writes nothing and reports no
  // change.
  EXPECT_FALSE(g.Drag(rec.bytes, DynHandle::kThreshold, y_for(600)).changed);
  g.Drag(rec.bytes, DynHandle::kThreshold, y_for(100));
  g.Drag(rec.bytes, DynHandle::kTarget, y_for(50));
  EXPECT_EQ(rec.I16(in_field::kAgcTarget), 100);  // stops at the threshold
  g.Drag(rec.bytes, DynHandle::kTarget, 0);
  EXPECT_EQ(rec.I16(in_field::kAgcTarget), 900);  // at most the compressor level (400 + 500)
  // The result reports the byte offset of the field that was written.
  r = g.Drag(rec.bytes, DynHandle::kCompLevel, 400);
  EXPECT_EQ(r.offset, in_field::kCompLevel);
  EXPECT_EQ(rec.I16(in_field::kCompLevel), 400);  // not below the target
  g.Drag(rec.bytes, DynHandle::kTarget, y_for(700));
  g.Drag(rec.bytes, DynHandle::kCompLevel, y_for(900));
  EXPECT_EQ(rec.I16(in_field::kCompLevel), 400);
}

TEST(DynamicsGraph, RatioSnapping) {
  // The snapped ratio is clamped to 1-191. 11.7 truncates to 11, while values from 12 on snap up
  // to the next step.
  EXPECT_EQ(SnapDraggedRatio(13.06), 16);
  EXPECT_EQ(SnapDraggedRatio(20.9), 26);
  EXPECT_EQ(SnapDraggedRatio(200), 191);
  EXPECT_EQ(SnapDraggedRatio(-3), 1);
  EXPECT_EQ(SnapDraggedRatio(11.7), 11);

  // Output ratio measured from the compressor-level point (K = 0 at y 310, 300 pixels below the top).
  const DynamicsGeometry g(DynGraph::kCompLimit, kClient);
  struct Case {
    int y;
    int code;
  };
  // Ratio is 300 / (310 − y). At y 174, that is 300/136 = 2.206, giving code 13.06, which snaps to
  // 16. At y 310 or below the ratio is maximal (191), and at the top it is 1:1.
  const Case cases[] = {{174, 16}, {207, 26}, {296, 191}, {310, 191}, {400, 191}, {10, 1}};
  for (const auto& c : cases) {
    LimRecord rec(0, 500, 1);
    g.Drag(rec.bytes, DynHandle::kCompRatio, c.y);
    EXPECT_EQ(rec.bytes[out_field::kCompRatio], c.code) << c.y;
  }
  // The AGC ratio, measured from the target point.
  const DynamicsGeometry a(DynGraph::kAgc, kClient);
  AgcRecord rec(0, 1000, 1, 500, 1);  // A.y = 309, P.y = 9: 300 pixels
  // 300 pixels of headroom over a drop of 100 gives 3:1, which is code 21.
  a.Drag(rec.bytes, DynHandle::kAgcRatio, 9 + 100);  // 3:1
  EXPECT_EQ(rec.bytes[in_field::kAgcRatio], 21);
}

TEST(DynamicsGraph, LimiterFlattensTheCurve) {
  const DynamicsGeometry g(DynGraph::kCompLimit, kClient);
  // The limiter caps output at 300, so the curve flattens at input 400 and adds a fourth point and
  // the limiter line.
  LimRecord rec(200, 300, 11);  // 2:1 from 200 would reach 350 at the right edge
  auto c = g.Build(rec.bytes);
  ASSERT_EQ(c.point_count, 4);
  EXPECT_DOUBLE_EQ(c.points[2].x, 20 + 400 * 0.8);  // knee at input 200 + 100 x 2
  EXPECT_DOUBLE_EQ(c.points[2].y, 310 - 300 * 0.6);
  EXPECT_DOUBLE_EQ(c.points[3].x, 420);
  EXPECT_TRUE(c.limiter_line);
  EXPECT_EQ(c.handles[2].id, DynHandle::kCompRatio);
  EXPECT_DOUBLE_EQ(c.handles[2].centre.y, 310 - 350 * 0.6);  // drawn at R even when cut
  // With the limiter above the curve's reach, only three points are built and no limiter line is
  // drawn.
  LimRecord open(200, 500, 11);
  c = g.Build(open.bytes);
  EXPECT_EQ(c.point_count, 3);
  EXPECT_FALSE(c.limiter_line);
}

TEST(DynamicsGraph, CompressorAndLimiterHoldEachOther) {
  const DynamicsGeometry g(DynGraph::kCompLimit, kClient);
  LimRecord rec(200, 300, 1);
  // A drag to the top stops the compressor level at the limiter threshold.
  g.Drag(rec.bytes, DynHandle::kCompLevel, 10);
  EXPECT_EQ(rec.I16(out_field::kCompLevel), 300);
  g.Drag(rec.bytes, DynHandle::kCompLevel, 310 - 60);
  // A drag below the plot stops the limiter at the compressor level (100).
  g.Drag(rec.bytes, DynHandle::kLimiter, 400);
  EXPECT_EQ(rec.I16(out_field::kLimThreshold), 100);
  // With both handles at the same point, the compressor level is reported.
  EXPECT_EQ(g.HitTest(rec.bytes, {20 + 80, 310 - 60}), DynHandle::kCompLevel);
}

}  // namespace
}  // namespace zorvan
