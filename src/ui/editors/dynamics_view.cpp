/*
 * Draws a dynamics transfer graph for one bound channel record and turns mouse drags on its
 * handles into record edits. DynamicsGeometry supplies the plot rectangle, the scaling and the
 * curve built from the record. This widget paints the axis labels, grid, reference lines, curve
 * and handles. On a drag it writes through the geometry, runs the panel's link rule for the
 * changed offset and moves any spin attached to that offset. While the graph's lock flag is set it
 * shows only a red diagonal and ignores the mouse.
 */
#include "ui/editors/dynamics_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <span>

#include "core/filters/ktveq.h"
#include "core/operations/locks.h"
#include "ui/console/num_edit.h"
#include "ui/widgets/layout_zoom.h"

namespace zorvan {
namespace {

QColor ToQ(Rgb c) { return QColor(c.r, c.g, c.b); }
QPointF ToQ(PointF p) { return {p.x, p.y}; }

struct AxisLabel {
  int code;
  const char* text;
};
// Labels are keyed by curve codes passed to the geometry's At; on both graphs 100 codes make 10
// dB, so the AGC axis runs from code 0 (-80) to 1000 (+20).
constexpr AxisLabel kAgcY[] = {{1000, "+20"}, {900, "+10"}, {800, " 0"},  {700, "-10"}, {600, "-20"}, {500, "-30"},
                               {400, "-40"},  {300, "-50"}, {200, "-60"}, {100, "-70"}, {0, "-80"}};
constexpr AxisLabel kAgcX[] = {{100, "-70"}, {200, "-60"}, {300, "-50"}, {400, "-40"}, {500, "-30"},
                               {600, "-20"}, {700, "-10"}, {800, "0"},   {900, "+10"}, {1000, "+20"}};
constexpr AxisLabel kCompY[] = {{500, "+20"}, {400, "+10"}, {300, "  0"}, {200, "-10"}, {100, "-20"}, {0, "-30"}};
constexpr AxisLabel kCompX[] = {{100, "-20"}, {200, "-10"}, {300, "0"}, {400, "+10"}, {480, "+20"}};

}  // namespace

DynamicsView::DynamicsView(DynGraph graph, ConsoleState& state, QWidget* parent)
    : QWidget(parent), graph_(graph), state_(state) {
  // Without tracking, mouseMoveEvent would fire only with a button held, and hovering could not
  // hit-test the handles.
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  LayOut();
}

bool DynamicsView::Locked() const {
  return IsLocked(state_.locks, graph_ == DynGraph::kAgc ? lock::kInputCompAgc : lock::kOutputCompLimit);
}

uint8_t* DynamicsView::Record() const { return state_.image.Record(GraphRegion(), channel_); }

void DynamicsView::Bind(int channel) {
  channel_ = channel;
  Redraw();
}

void DynamicsView::AttachSpin(int offset, NumSpinButton* spin) { spins_[offset] = spin; }

// In design pixels: a zoomed console scales the painter, not the graph's geometry.
void DynamicsView::LayOut() {
  const QRect r = zoom::DesignRect(this);
  // Replaces any earlier geometry, so every resize rebuilds the plot for the new design size.
  geometry_.emplace(graph_, Rect{0, 0, r.width(), r.height()});
}

void DynamicsView::resizeEvent(QResizeEvent*) { LayOut(); }

// repaint paints synchronously, unlike update, so the curve follows a drag at once.
void DynamicsView::Redraw() { repaint(); }

QColor DynamicsView::CurveColour() const {
  return ToQ(ChannelCurveColour(graph_ == DynGraph::kAgc ? Region::kInput : Region::kOutput, channel_));
}

DynamicsGeometry::Curve DynamicsView::CurrentCurve() const { return geometry_->Build(Record()); }

void DynamicsView::paintEvent(QPaintEvent*) {
  const DynamicsGeometry& g = *geometry_;
  const bool agc = graph_ == DynGraph::kAgc;
  const Rect& pr = g.Plot();
  QPainter p(this);
  // Filled before zoom::Begin so the whole widget is covered at any zoom; the opaque-paint
  // attribute means nothing beneath is drawn first.
  p.fillRect(rect(), Qt::black);
  zoom::Begin(p, this);
  const QRect area = zoom::DesignRect(this);
  p.setPen(agc ? QColor(Qt::white) : QColor(149, 149, 149));
  p.setBrush(Qt::NoBrush);
  p.drawRect(area.adjusted(0, 0, -1, -1));

  // Smaller faces than the template's, so that every label of the small graph stays apart and legible.
  QFont font("Arial");
  font.setPixelSize(agc ? 10 : 9);
  p.setFont(font);
  p.setPen(QColor(150, 150, 150));
  const QFontMetrics fm(font);
  for (const AxisLabel& l : agc ? std::span<const AxisLabel>(kAgcY) : std::span<const AxisLabel>(kCompY)) {
    // The label's centre is the geometry's y for that code; the -5 and +4 set the baseline against
    // the font metrics.
    const int y = static_cast<int>(g.At(0, l.code).y) - 5;
    p.drawText(QPoint(2, y + fm.ascent() - fm.height() / 2 + 4), l.text);
  }
  // For example, a label placed at left 100 and 20 wide moves free_x to 123, so a next label
  // starting at 115 is skipped.
  int free_x = pr.left - 6;  // x labels that would touch the previous one are left out
  for (const AxisLabel& l : agc ? std::span<const AxisLabel>(kAgcX) : std::span<const AxisLabel>(kCompX)) {
    const int x = static_cast<int>(g.At(l.code, 0).x);
    const int w = fm.horizontalAdvance(l.text);
    // Clamped so the rightmost label ends one pixel inside the frame instead of being cut off.
    const int left = std::min(x - w / 2, area.width() - w - 1);
    if (left < free_x) continue;
    p.drawText(QPoint(left, pr.bottom + fm.ascent() + 1), l.text);
    free_x = left + w + 3;
  }

  p.setPen(QColor(0, 180, 0));
  p.drawRect(QRect(pr.left, pr.top, pr.Width(), pr.Height()));
  p.setPen(QColor(149, 100, 21));
  // Grid lines every 100 codes; none is drawn on the plot's own edges at code 0 or at Span.
  for (int c = 100; c < g.Span(); c += 100) {
    const int x = static_cast<int>(pr.left + c * g.Sx());
    const int y = static_cast<int>(pr.bottom - c * g.Sy());
    p.drawLine(x, pr.top + 1, x, pr.bottom - 1);
    p.drawLine(pr.left + 1, y, pr.right - 1, y);
  }

  p.setClipRect(area);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QPointF start = ToQ(g.Start()), corner = ToQ(g.TopRight());
  // A locked graph shows only the red diagonal, without curve, limiter line or handles.
  if (Locked()) {
    p.setPen(QPen(QColor(255, 0, 0), 2));
    p.drawLine(start, corner);
    return;
  }
  const DynamicsGeometry::Curve c = g.Build(Record());
  QPen dashed(QColor(195, 195, 195), 2, Qt::DashLine);
  p.setPen(dashed);
  // The AGC reference line starts at the geometry's start point; the compressor's starts at the
  // plot's bottom-left corner.
  p.drawLine(agc ? start : QPointF(pr.left, pr.bottom), corner);
  if (c.limiter_line) p.drawLine(QPointF(pr.left, c.limiter_y), QPointF(pr.right, c.limiter_y));

  // The curve is the first point_count points of the geometry's list, joined in order.
  QPainterPath path(ToQ(c.points[0]));
  for (int i = 1; i < c.point_count; ++i) path.lineTo(ToQ(c.points[static_cast<size_t>(i)]));
  p.setPen(QPen(CurveColour(), 2));
  p.drawPath(path);

  p.setRenderHint(QPainter::Antialiasing, false);
  for (int i = 0; i < c.handle_count; ++i) {
    const auto& h = c.handles[static_cast<size_t>(i)];
    p.setPen(ToQ(h.colour));
    p.setBrush(ToQ(h.colour));
    // One pixel less in each direction keeps the outlined and filled square inside the handle's
    // box.
    p.drawRect(QRect(h.box.left, h.box.top, h.box.Width() - 1, h.box.Height() - 1));
  }
}

void DynamicsView::UpdateCursor() {
  switch (hot_) {
    // Ratio handles move vertically; every other hot handle shows the diagonal cursor.
    case DynHandle::kAgcRatio:
    case DynHandle::kCompRatio:
      setCursor(Qt::SizeVerCursor);
      break;
    case DynHandle::kNone:
      setCursor(Qt::ArrowCursor);
      break;
    default:
      setCursor(Qt::SizeBDiagCursor);
      break;
  }
}

void DynamicsView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  setFocus(Qt::MouseFocusReason);
  // A drag starts only when a handle was already found by a hover hit-test before the press.
  if (hot_ != DynHandle::kNone && !Locked()) dragging_ = true;
}

void DynamicsView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
}

void DynamicsView::mouseMoveEvent(QMouseEvent* event) {
  // A lock that arrives mid-drag ends the drag and clears the hot handle.
  if (Locked()) {
    hot_ = DynHandle::kNone;
    dragging_ = false;
    UpdateCursor();
    return;
  }
  // Converted to design pixels to match the geometry, which is laid out unzoomed.
  const QPoint pos = zoom::ToDesign(this, event->position()).toPoint();
  if (!dragging_) {
    hot_ = geometry_->HitTest(Record(), Point{pos.x(), pos.y()});
    UpdateCursor();
    return;
  }
  // Only the vertical position feeds the drag; the geometry decides which record bytes the handle
  // changes.
  const DynamicsGeometry::DragResult r = geometry_->Drag(Record(), hot_, pos.y());
  if (!r.changed) return;
  // The link rule copies the changed bytes to linked channels before the attached spin is moved to
  // show the new value.
  if (link_rule_) link_rule_(r.offset);
  const auto spin = spins_.find(r.offset);
  if (spin != spins_.end()) spin->second->SetPos(r.value);
  Redraw();
}

}  // namespace zorvan
