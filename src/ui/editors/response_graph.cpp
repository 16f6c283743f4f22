/*
 * Paints and edits the frequency-response view. InitLayout sizes the graph in design pixels, lays
 * out every channel model and allocates an offscreen image at the screen's density. DrawView
 * renders into that image, either the overview or the shown channel's view, under
 * state_.image_lock, and paintEvent copies it inside the frame and axis texts. Pointer moves go
 * through OnPointer, which hit-tests filters and, while a drag flag set by mousePressEvent is on,
 * calls the filter's drag methods. Each change marks changed_, and the timer turns pending changes
 * into at most one filterChanged per kNotifyMs tick.
 */
#include "ui/editors/response_graph.h"

#include <QContextMenuEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QPolygonF>
#include <QTimerEvent>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "core/filters/eq_axes.h"
#include "ui/widgets/layout_zoom.h"
#include "ui/widgets/skin.h"

namespace zorvan {
namespace {

using Guard = std::scoped_lock<std::recursive_mutex>;

const QColor kFrameGrey(100, 100, 100);
const QColor kViewFrame(0, 180, 0);
const QColor kGridGreen(21, 100, 21);
const QColor kOutlineFill(68, 86, 98);

QColor ToQColor(Rgb c) { return QColor(c.r, c.g, c.b); }
QRect ToQRect(const Rect& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }
// static_cast truncates toward zero: 12.7 gives 12 and -0.5 gives 0.
Point ToPoint(const QPointF& p) { return {static_cast<int>(p.x()), static_cast<int>(p.y())}; }

}  // namespace

CFStatic::CFStatic(ConsoleState& state, ChannelModels& models, QWidget* parent)
    : QWidget(parent), state_(state), models_(models) {
  setObjectName("1731");
  setMouseTracking(true);
  // Tab reaches it, so its context menu (the exports) opens from the keyboard too.
  setFocusPolicy(Qt::StrongFocus);
  // paintEvent fills the whole rectangle black first, so Qt need not erase the background.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setContextMenuPolicy(Qt::DefaultContextMenu);
}

CFStatic::~CFStatic() = default;

// --- Layout and views --------------------------------------------------------------------------------

// In design pixels: a zoomed console scales the painter and the buffer's density, not the graph.
void CFStatic::InitLayout() {
  const QRect area = zoom::DesignRect(this);
  // Leaves kEqGraphLeft on the left and kEqGraphTop above, plus 10 pixels on the right and 20
  // below, where the frequency texts go; max(0, …) keeps a tiny widget from giving a negative
  // size.
  graph_ = QRect(kEqGraphLeft, kEqGraphTop, std::max(0, area.width() - kEqGraphLeft - 10),
                 std::max(0, area.height() - kEqGraphTop - 20));
  const EqAxes axes{graph_.width(), graph_.height()};
  for (size_t i = 0; i < grid_x_.size(); ++i) grid_x_[i] = EqGridLineX(axes, kEqGridLineFrequencies[i]);
  {
    Guard g(state_.image_lock);
    models_.Layout(graph_.width(), graph_.height());
  }
  // Drawn at the screen's pixel density, so curves stay sharp on HiDPI screens.
  const qreal dpr = zoom::PictureRatio(this);
  // expandedTo keeps the image non-null for an empty graph. Its size is in device pixels: a 600 x
  // 200 graph at ratio 1.5 gives 900 x 300.
  view_image_ = QImage(graph_.size().expandedTo(QSize(1, 1)) * dpr, QImage::Format_RGB32);
  view_image_.setDevicePixelRatio(dpr);
  // Started once; a later relayout reuses the same timer.
  if (!timer_) timer_ = startTimer(kNotifyMs);
  DrawView();
}

void CFStatic::resizeEvent(QResizeEvent*) { InitLayout(); }

void CFStatic::ShowInput(int channel) {
  view_ = kInputView;
  // An out-of-range channel is pinned to the nearest end. The pick is dropped because current_
  // points into the previous channel's model.
  input_ = std::clamp(channel, 0, kChannels - 1);
  current_ = nullptr;
  index_ = -1;
  hot_ = false;
  Redraw(-1);
}

void CFStatic::ShowOutput(int channel) {
  view_ = kOutputView;
  output_ = std::clamp(channel, 0, kChannels - 1);
  current_ = nullptr;
  index_ = -1;
  hot_ = false;
  Redraw(-1);
}

void CFStatic::Redraw(int highlight) {
  highlight_ = highlight;
  DrawView();
  update();
}

CKTVEQ& CFStatic::Shown() { return models_.Model(ShownRegion(), ShownChannel()); }

bool CFStatic::EqLock() const { return EqLocked(state_.locks, ShownRegion()); }
bool CFStatic::XoverLock() const { return CrossoverLocked(state_.locks, ShownRegion()); }
bool CFStatic::KindLocked(const CFilter& f) const {
  // Band kinds follow the equaliser lock and every other kind follows the crossover lock.
  return IsBandKind(f.GetType()) ? EqLock() : XoverLock();
}

// --- Pointer -------------------------------------------------------------------------------------------

void CFStatic::mouseMoveEvent(QMouseEvent* event) {
  OnPointer(ToPoint(zoom::ToDesign(this, event->position())));
  UpdateCursor();
}

void CFStatic::OnPointer(Point p) {
  // busy_ is checked for emptiness before it is called.
  if (view_ == kOverview || (busy_ && busy_())) return;
  Guard g(state_.image_lock);
  CKTVEQ& model = Shown();
  if (current_ && KindLocked(*current_)) {
    // Locked since it was picked: it lets go, so the filters still free answer the pointer.
    current_->flags = {};
    current_ = nullptr;
  }

  if (current_ && IsCrossoverKind(current_->GetType())) {
    CFilter& f = *current_;
    const bool high_pass = f.GetType() == kHighPass;
    auto drag = [&] {
      // The dragged crossover filter is passed the other side's frequency: the low-pass frequency
      // for a high pass, and the high-pass frequency otherwise.
      const int other = (high_pass ? model.LowPassFilter() : model.HighPassFilter()).GetFrequency();
      Changed(f.DragCrossover(p, other));
    };
    if (f.Handle().Contains(p)) {
      // Back over the handle after a drag: the next press drags again.
      f.flags.over_handle = true;
      if (f.flags.handle_drag) drag();
      hot_ = true;
    } else if (!f.flags.handle_drag) {
      f.flags = {};
      current_ = nullptr;
      hot_ = false;
      // The pointer may have gone straight onto another handle.
      HitTest(p);
    } else {
      // Outside the handle with a drag on, the drag goes on, so a fast move does not drop it.
      drag();
      hot_ = true;
    }
    return;
  }

  if (current_ && IsBandKind(current_->GetType())) {
    CFilter& f = *current_;
    auto& fl = f.flags;
    const bool peaking = f.GetType() == kPeaking;
    // Branch order matters: an active drag of the handle or of a marker keeps going after the
    // pointer leaves it, with hot_ false. Entering one marker clears the other marker's drag flag.
    // Only peaking filters have bandwidth markers.
    if (!f.Handle().Contains(p) && fl.handle_drag) {
      Changed(f.DragHandle(p));
      hot_ = false;
    } else if (f.Handle().Contains(p)) {
      fl.over_handle = true;
      fl.over_left = fl.over_right = false;
      if (fl.handle_drag) Changed(f.DragHandle(p));
      hot_ = true;
    } else if (peaking && !f.LeftMarker().Contains(p) && fl.left_drag) {
      Changed(f.DragBandwidth(p.x));
      hot_ = false;
    } else if (peaking && f.LeftMarker().Contains(p)) {
      fl.over_left = true;
      fl.over_handle = fl.over_right = fl.right_drag = false;
      if (fl.left_drag) Changed(f.DragBandwidth(p.x));
      hot_ = true;
    } else if (peaking && !f.RightMarker().Contains(p) && fl.right_drag) {
      Changed(f.DragBandwidth(p.x));
      hot_ = false;
    } else if (peaking && f.RightMarker().Contains(p)) {
      fl.over_right = true;
      fl.over_handle = fl.over_left = fl.left_drag = false;
      if (fl.right_drag) Changed(f.DragBandwidth(p.x));
      hot_ = true;
    } else {
      HitTest(p);
    }
    return;
  }
  HitTest(p);
}

void CFStatic::HitTest(Point p) {
  CKTVEQ& model = Shown();
  // A negative index means nothing was hit. current_ is kept, but hot_ is false, so a press does
  // nothing.
  const int hit = model.HitTest(p, EqLock(), XoverLock());
  if (hit < 0) {
    hot_ = false;
    return;
  }
  // Only one filter carries flags at a time.
  if (current_) current_->flags = {};
  current_ = &model.At(hit);
  index_ = hit;
  current_->flags.over_handle = true;
  hot_ = true;
  Redraw(highlight_);
}

void CFStatic::Changed(bool changed) {
  if (!changed) return;
  changed_ = true;
  // Index and view are taken now, so the later signal names this filter even if the view changes
  // before the timer fires.
  changed_index_ = index_;
  changed_view_ = view_;
  Redraw(highlight_);
}

void CFStatic::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || view_ == kOverview) return;
  setFocus(Qt::MouseFocusReason);
  if (!hot_ || !current_) return;
  Guard g(state_.image_lock);
  auto& fl = current_->flags;
  if (fl.over_handle) {
    fl.handle_drag = true;
    // The press point is converted to design pixels, like the pointer moves.
    current_->BeginHandleDrag(ToPoint(zoom::ToDesign(this, event->position())));
  } else if (current_->GetType() == kPeaking && fl.over_left) {
    fl.left_drag = true;
  } else if (current_->GetType() == kPeaking && fl.over_right) {
    fl.right_drag = true;
  }
}

void CFStatic::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // current_ stays picked with its flags cleared; the next move rebuilds them or lets it go.
  if (current_) current_->flags = {};
  hot_ = false;
  UpdateCursor();
}

void CFStatic::UpdateCursor() {
  if (!hot_ || !current_) {
    unsetCursor();
    return;
  }
  const auto& fl = current_->flags;
  // A bandwidth marker, or any non-peaking filter, gets the horizontal cursor; a peaking filter's
  // handle gets the four-way cursor.
  const bool horizontal = fl.over_left || fl.over_right || current_->GetType() != kPeaking;
  setCursor(horizontal ? Qt::SizeHorCursor : Qt::SizeAllCursor);
}

void CFStatic::timerEvent(QTimerEvent* event) {
  if (event->timerId() != timer_) return QWidget::timerEvent(event);
  // Without an owner, changed_ stays set, so a pending change is sent once an owner exists.
  // Several changes within one tick give one signal, carrying the last index.
  if (!owner_ || !changed_) return;
  changed_ = false;
  emit filterChanged(changed_index_, changed_view_);
}

// --- Drawing -------------------------------------------------------------------------------------------

void CFStatic::paintEvent(QPaintEvent*) {
  // Moved to a screen of another density: the buffer follows.
  if (std::abs(view_image_.devicePixelRatio() - zoom::PictureRatio(this)) > 1e-6) InitLayout();
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  zoom::Begin(p, this);
  p.setPen(kFrameGrey);
  p.setBrush(Qt::NoBrush);
  p.drawRect(zoom::DesignRect(this).adjusted(0, 0, -1, -1));
  DrawAxisTexts(p);
  // With its pixel ratio set, the image is drawn at its logical size.
  p.drawImage(graph_.topLeft(), view_image_);
}

void CFStatic::DrawAxisTexts(QPainter& p) {
  p.setFont(SkinFactory::Font(11));
  p.setPen(kFrameGrey);
  const int h = graph_.height();
  // Twelve rows span +40 to -80 dB, 10 dB each. With h = 240, h12 = 20 and "0dB" is placed at y =
  // 83.
  const int h12 = h / 12;
  const QFontMetrics fm = p.fontMetrics();
  // Positions are the top-left corners of the texts.
  auto text = [&](int x, int y, const char* s) { p.drawText(QPoint(x, y + fm.ascent()), QString::fromLatin1(s)); };
  text(6, 5, "+40");
  text(6, h12 * 2 + 3, "+20");
  text(6, h12 * 4 + 3, "0dB");
  text(6, h12 * 6 + 5, "-20");
  text(6, h12 * 8 + 9, "-40");
  text(6, h12 * 10 + 9, "-60");
  text(6, h, "-80");
  const EqAxes axes{graph_.width(), h};
  auto xf = [&](int f) { return EqGridLineX(axes, f); };
  const int yb = graph_.bottom() + 1;
  text(30, yb, "20");
  text(xf(50) - 8, yb, "50");
  text(xf(100) - 10, yb, "100");
  text(xf(200) - 10, yb, "200");
  text(xf(500) - 10, yb, "500");
  text(xf(1000) - 8, yb, "1K");
  text(xf(2000) - 8, yb, "2K");
  text(xf(5000) - 8, yb, "5K");
  text(xf(10000) - 10, yb, "10K");
  text(xf(20000) - 15, yb, "20K");
}

void CFStatic::DrawView() {
  // Before the first InitLayout the image is null and nothing is drawn.
  if (view_image_.isNull()) return;
  QPainter p(&view_image_);
  zoom::BeginCanvas(p, view_image_.devicePixelRatio());
  // After the translation, drawing uses widget design coordinates, the same as graph_, while the
  // image starts at graph_'s top-left corner.
  p.translate(-graph_.left(), -graph_.top());
  p.setClipRect(graph_);
  // The mutex is recursive, so a call such as OnPointer → HitTest → Redraw can lock it again while
  // already holding it.
  Guard g(state_.image_lock);
  if (view_ == kOverview) {
    p.fillRect(graph_, Qt::black);
    DrawGrid(p, kGridGreen);
    DrawFlaggedCurves(p);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(Qt::white);
    p.setBrush(Qt::NoBrush);
    p.drawRect(graph_.adjusted(0, 0, -1, -1));
    return;
  }
  DrawChannelView(p);
}

void CFStatic::DrawGrid(QPainter& p, const QColor& colour) {
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QPen(colour, 1));
  for (size_t i = 1; i < grid_x_.size(); ++i) p.drawLine(grid_x_[i], graph_.top(), grid_x_[i], graph_.bottom());
  const double step = graph_.height() / 12.0;
  for (int k = 1; k <= 12; ++k) {
    const int y = graph_.top() + static_cast<int>(step * k);
    p.drawLine(graph_.left(), y, graph_.right(), y);
  }
}

void CFStatic::DrawComposite(QPainter& p, CKTVEQ& model) {
  const Region r = model.GetRegion();
  model.SumCurve(EqLocked(state_.locks, r), CrossoverLocked(state_.locks, r));
  QPolygonF line;
  line.reserve(kGridPoints);
  // Far below the graph a curve only needs to leave it; keeps the stroker's numbers small.
  const double low = graph_.bottom() + 1000.0, high = graph_.top() - 1000.0;
  // A non-finite y, such as infinity, is drawn at the low bound.
  for (const PointF& pt : model.Composite()) line << QPointF(pt.x, std::isfinite(pt.y) ? std::clamp(pt.y, high, low) : low);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setPen(QPen(ToQColor(model.CurveColour()), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPolyline(line);
}

void CFStatic::DrawFlaggedCurves(QPainter& p) {
  // Inputs are drawn before outputs, each in channel order, so later curves lie on top.
  for (Region r : {Region::kInput, Region::kOutput})
    for (int ch = 0; ch < kChannels; ++ch)
      if (ShowFlag(r, ch)) DrawComposite(p, models_.Model(r, ch));
}

void CFStatic::DrawChannelView(QPainter& p) {
  CKTVEQ& model = Shown();
  const bool eq_lock = EqLock(), xover_lock = XoverLock();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(graph_, Qt::black);
  p.setPen(kViewFrame);
  p.setBrush(Qt::NoBrush);
  p.drawRect(graph_.adjusted(0, 0, -1, -1));

  // A highlight that is a valid index wins; -1 or any out-of-range value falls back to the filter
  // under the pointer.
  CFilter* selected = highlight_ >= 0 && highlight_ < model.Count() ? &model.At(highlight_) : current_;
  if (selected && KindLocked(*selected)) selected = nullptr;
  if (selected) {
    const auto& outline = selected->Outline();
    QPolygon poly(static_cast<int>(outline.size()));
    // A steep crossover reaches far below the graph; the fill only needs to leave it.
    const int low = graph_.bottom() + 2, high = graph_.top() - 2;
    for (size_t i = 0; i < outline.size(); ++i)
      poly.setPoint(static_cast<int>(i), outline[i].x, std::clamp(outline[i].y, high, low));
    p.setPen(Qt::NoPen);
    p.setBrush(kOutlineFill);
    p.drawPolygon(poly);
    p.setBrush(Qt::NoBrush);
  }

  // The grid comes after the fill, so its lines show through it. The shown channel's curve is
  // drawn last, above the other channels' curves.
  DrawGrid(p, kGridGreen);
  DrawFlaggedCurves(p);
  DrawComposite(p, model);

  // Handle texts, last filter first so the bands sit on top of the crossover.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setFont(SkinFactory::Font(11));
  p.setPen(Qt::white);
  const bool input = view_ == kInputView;
  const int right_edge = graph_.left() + graph_.width();
  for (int i = model.Count() - 1; i >= 0; --i) {
    CFilter& f = model.At(i);
    if (KindLocked(f)) continue;
    QString text;
    // Inputs label their crossover LC and HC, outputs HP and LP; bands show their number.
    if (f.GetType() == kHighPass)
      text = input ? "LC" : "HP";
    else if (f.GetType() == kLowPass)
      text = input ? "HC" : "LP";
    else
      text = QString::number(f.BandNumber());
    const QRect handle = ToQRect(f.Handle());
    const int freq = f.GetFrequency();
    int align;
    // A handle reaching the right edge, or one at 20 kHz or more, is left-aligned; one at 20 Hz or
    // less is right-aligned; the rest are centred. TextDontClip lets the text spill past the
    // handle.
    if (handle.left() + handle.width() >= right_edge)
      align = Qt::AlignLeft;
    else if (freq <= 20)
      align = Qt::AlignRight;
    else if (freq < 20000)
      align = Qt::AlignHCenter;
    else
      align = Qt::AlignLeft;
    p.drawText(handle, align | Qt::AlignVCenter | Qt::TextDontClip, text);
  }

  // Width and height less one keep the pen's outline inside each marker's rectangle.
  if (!eq_lock && current_ && current_->GetType() == kPeaking) {
    p.setPen(ToQColor(model.Colour()));
    for (const Rect& m : {current_->LeftMarker(), current_->RightMarker()})
      p.drawRect(QRect(m.left, m.top, m.Width() - 1, m.Height() - 1));
  }
  if (selected && ((IsBandKind(selected->GetType()) && !eq_lock) ||
                   (IsCrossoverKind(selected->GetType()) && !xover_lock))) {
    p.setPen(Qt::white);
    p.drawText(ToQRect(selected->LabelRect()), Qt::AlignCenter | Qt::TextDontClip,
               QString::fromStdString(selected->HandleLabel()));
  }
}

}  // namespace zorvan
