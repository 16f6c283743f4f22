#include "ui/widgets/layout_zoom.h"

#include <QAbstractScrollArea>
#include <QChildEvent>
#include <QEvent>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace zorvan {
namespace {

constexpr const char* kFactorProperty = "zorvanZoom";
constexpr const char* kOffsetProperty = "zorvanZoomOffset";

qreal FontSize(const QFont& f) { return f.pixelSize() > 0 ? f.pixelSize() : f.pointSizeF(); }

// Fractional sizes: a face rounded to whole pixels would outgrow its field at small factors.
QFont ScaledFont(QFont f, qreal factor, qreal dpi) {
  if (factor == 1.0) return f;
  if (f.pixelSize() > 0)
    f.setPointSizeF(std::max(1.0, f.pixelSize() * factor * 72.0 / dpi));
  else if (f.pointSizeF() > 0)
    f.setPointSizeF(std::max(1.0, f.pointSizeF() * factor));
  return f;
}

// A line edit's inner margin (Qt's own, not the style sheet's) does not scale with the zoom; the text area
// takes back what it keeps beyond its scaled share.
constexpr int kLineEditMargin = 2;

// Borders, paddings and arrow widths of a style sheet, scaled; a line stays at least one pixel.
QString ScaledSheet(const QString& sheet, qreal factor) {
  if (factor == 1.0 || sheet.isEmpty()) return sheet;
  static const QRegularExpression kPixels(QStringLiteral("(\\d+(?:\\.\\d+)?)px"));
  QString out;
  qsizetype from = 0;
  for (auto it = kPixels.globalMatch(sheet); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    const double v = m.captured(1).toDouble();
    const long scaled = v == 0 ? 0 : std::max(1L, std::lround(v * factor));
    out += sheet.mid(from, m.capturedStart() - from) + QString::number(scaled) + QStringLiteral("px");
    from = m.capturedEnd();
  }
  return out + sheet.mid(from);
}

// Edges are scaled, not sizes, so neighbours that touch at factor 1 still touch.
QRect ScaledRect(const QRect& r, qreal f, QPoint offset) {
  auto s = [f](int v) { return static_cast<int>(std::lround(v * f)); };
  const int x0 = s(r.x()), y0 = s(r.y());
  const int x1 = s(r.x() + r.width()), y1 = s(r.y() + r.height());
  return QRect(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)).translated(offset);
}

// Children a layout or a scroll area places follow their parent's size by themselves.
bool PlacesItsChildren(const QWidget* w) { return w->layout() || qobject_cast<const QAbstractScrollArea*>(w); }

}  // namespace

LayoutZoom::LayoutZoom(QWidget* root, QSize design) : QObject(root), root_(root), design_(design) {
  root_->setProperty(kFactorProperty, 1.0);
  root_->setProperty(kOffsetProperty, QPoint());
  root_font_ = root_->font();
  root_->installEventFilter(this);
  for (QObject* child : root_->children())
    if (child->isWidgetType()) Watch(static_cast<QWidget*>(child));
}

qreal LayoutZoom::FitFactor(QSize design, QSize room, qreal most) {
  if (design.isEmpty()) return 1.0;
  const qreal fit = std::min({most, static_cast<qreal>(room.width()) / design.width(),
                              static_cast<qreal>(room.height()) / design.height()});
  // Whole steps, so the pictures drawn for one factor are reused while a window is dragged larger.
  const qreal stepped = std::floor(fit / kStep + 1e-6) * kStep;
  return std::max(kSmallest, stepped);
}

QSize LayoutZoom::SizeAt(QSize design, qreal factor) {
  auto up = [factor](int v) { return static_cast<int>(std::ceil(v * factor - 1e-6)); };
  return QSize(up(design.width()), up(design.height()));
}

void LayoutZoom::SetDesign(QSize design) {
  if (design == design_) return;
  design_ = design;
  factor_ = 0;  // places everything anew
  Rescale();
}

void LayoutZoom::Watch(QWidget* w) {
  if (widgets_.contains(w) || w->isWindow()) return;
  widgets_.insert(w, Design{});
  w->installEventFilter(this);
  connect(w, &QObject::destroyed, this, [this, w] { widgets_.remove(w); });
  if (PlacesItsChildren(w)) return;
  for (QObject* child : w->children())
    if (child->isWidgetType()) Watch(static_cast<QWidget*>(child));
}

// The window's code moved or resized `w` (or never was seen placed): what it set is design geometry.
void LayoutZoom::Adopt(QWidget* w, Design& d) {
  const QRect now = w->geometry();
  if (!d.seen) {
    d.seen = true;
    d.geometry = now;
    return;
  }
  // Each coordinate on its own: code that sets a height leaves the zoomed width alone.
  if (now.x() != d.applied.x()) d.geometry.moveLeft(now.x());
  if (now.y() != d.applied.y()) d.geometry.moveTop(now.y());
  if (now.width() != d.applied.width()) d.geometry.setWidth(now.width());
  if (now.height() != d.applied.height()) d.geometry.setHeight(now.height());
}

void LayoutZoom::Place(QWidget* w, Design& d) {
  if (w->window() != root_ || w->property(zoom::kUnzoomed).toBool()) return;
  Adopt(w, d);
  const QPoint offset = w->parentWidget() == root_ ? offset_ : QPoint();
  const QRect target = ScaledRect(d.geometry, factor_, offset);
  placing_ = true;
  if (w->geometry() != target) {
    // A control held at a width or height (a picture's size, a list's field height) is held at it scaled.
    // Tested loosely: while its code is half-way through setFixedHeight() only the minimum has changed.
    if (w->minimumWidth() > 0 || w->maximumWidth() < QWIDGETSIZE_MAX) w->setFixedWidth(target.width());
    if (w->minimumHeight() > 0 || w->maximumHeight() < QWIDGETSIZE_MAX) w->setFixedHeight(target.height());
    w->setGeometry(target);
  }
  d.applied = w->geometry();
  if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    const int back = factor_ < 1.0 ? static_cast<int>(std::lround(kLineEditMargin * (1.0 - factor_))) : 0;
    if (edit->textMargins().left() != -back) edit->setTextMargins(-back, 0, -back, 0);
  }
  PlaceFont(w, d);
  PlaceSheet(w, d.sheet, d.applied_sheet);
  placing_ = false;
}

void LayoutZoom::PlaceSheet(QWidget* w, QString& design, QString& applied) {
  const QString now = w->styleSheet();
  if (now.isEmpty() && design.isEmpty()) return;
  if (now != applied) design = now;  // set by the window's code
  applied = ScaledSheet(design, factor_);
  if (applied != now) w->setStyleSheet(applied);
}

void LayoutZoom::PlaceFont(QWidget* w, Design& d) {
  if (!w->testAttribute(Qt::WA_SetFont)) return;  // inherits the root's
  const QFont now = w->font();
  if (!d.font_seen) {
    d.font_seen = true;
    d.font = now;
  } else if (now != d.applied_font) {
    // The code set a font (a language's family, another size). Its size is a design size unless it is
    // still the one the zoom set.
    QFont design = now;
    if (std::abs(FontSize(now) - FontSize(d.applied_font)) < 0.01) {
      if (d.font.pixelSize() > 0)
        design.setPixelSize(d.font.pixelSize());
      else
        design.setPointSizeF(d.font.pointSizeF());
    }
    d.font = design;
  }
  d.applied_font = ScaledFont(d.font, factor_, root_->logicalDpiY());
  if (d.applied_font != now) w->setFont(d.applied_font);
  d.applied_font = w->font();
}

void LayoutZoom::Rescale() {
  const qreal f = FitFactor(design_, root_->size(), 8.0);
  const QSize content(static_cast<int>(std::lround(design_.width() * f)),
                      static_cast<int>(std::lround(design_.height() * f)));
  const QPoint offset(std::max(0, (root_->width() - content.width()) / 2),
                      std::max(0, (root_->height() - content.height()) / 2));
  if (f == factor_ && offset == offset_) return;
  factor_ = f;
  offset_ = offset;
  root_->setProperty(kFactorProperty, factor_);
  root_->setProperty(kOffsetProperty, offset_);
  placing_ = true;
  root_->setFont(ScaledFont(root_font_, factor_, root_->logicalDpiY()));
  PlaceSheet(root_, root_sheet_, root_applied_sheet_);
  placing_ = false;
  for (QWidget* w : widgets_.keys()) {
    auto it = widgets_.find(w);
    if (it != widgets_.end()) Place(w, *it);
  }
  root_->update();
}

bool LayoutZoom::eventFilter(QObject* watched, QEvent* event) {
  if (watched == root_) {
    if (event->type() == QEvent::Resize) Rescale();
    if (event->type() == QEvent::ChildAdded) {
      QObject* child = static_cast<QChildEvent*>(event)->child();
      if (child->isWidgetType()) Watch(static_cast<QWidget*>(child));
    }
    return false;
  }
  if (placing_) return false;
  auto* w = static_cast<QWidget*>(watched);
  switch (event->type()) {
    case QEvent::ChildAdded: {
      QObject* child = static_cast<QChildEvent*>(event)->child();
      if (child->isWidgetType() && !PlacesItsChildren(w)) Watch(static_cast<QWidget*>(child));
      break;
    }
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::ParentChange: {
      auto it = widgets_.find(w);
      if (it != widgets_.end() && (Active() || !it->seen)) Place(w, *it);
      break;
    }
    case QEvent::FontChange: {
      auto it = widgets_.find(w);
      if (it != widgets_.end() && Active()) {
        placing_ = true;
        PlaceFont(w, *it);
        placing_ = false;
      }
      break;
    }
    default:
      break;
  }
  return false;
}

namespace {

// The window frame's margins: known once the window manager has decorated the window; until then a usual
// title bar.
QMargins FrameOf(const QWidget* w) {
  const QRect frame = w->frameGeometry(), inner = w->geometry();
  if (w->isVisible() && frame != inner)
    return QMargins(inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                    frame.bottom() - inner.bottom());
  return QMargins(4, 32, 4, 4);
}

// `f` with its family and size marked as set, so a widget keeps it rather than inheriting.
QFont Pinned(QFont f) {
  f.setFamily(f.family());
  if (f.pixelSize() > 0)
    f.setPixelSize(f.pixelSize());
  else
    f.setPointSizeF(f.pointSizeF());
  return f;
}

class ScreenFit : public QObject {
 public:
  explicit ScreenFit(QWidget* window) : QObject(window), window_(window) { window->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Before the dialog centres itself over its parent, so it centres at the fitted size.
    if (watched == window_ && event->type() == QEvent::Show) Fit();
    return false;
  }

 private:
  void Fit() {
    QWidget* w = window_;
    QScreen* on = w->screen() ? w->screen() : QGuiApplication::primaryScreen();
    if (!on) return;
    const QSize room = on->availableGeometry().marginsRemoved(FrameOf(w)).size();
    if (w->layout()) {
      if (w->width() > room.width() || w->height() > room.height()) w->resize(w->size().boundedTo(room));
      return;
    }
    // A size other than the one set here was set by the window's code: its new design.
    if (design_.isEmpty() || w->size() != applied_) design_ = w->size();
    const qreal f = LayoutZoom::FitFactor(design_, room);
    if (f >= 1.0 && !zoom_) return;
    if (!zoom_) {
      // Under a parent's style sheet a dialog's controls keep the application font instead of inheriting
      // the dialog's, and would not follow the zoomed one: each keeps its own, which the zoom then scales.
      for (QWidget* c : w->findChildren<QWidget*>())
        if (c->window() == w && !c->testAttribute(Qt::WA_SetFont)) c->setFont(Pinned(c->font()));
      zoom_ = new LayoutZoom(w, design_);
    } else
      zoom_->SetDesign(design_);
    const QSize target = LayoutZoom::SizeAt(design_, f);
    if (w->minimumSize() == w->maximumSize())
      w->setFixedSize(target);
    else
      w->resize(target);
    applied_ = w->size();
  }

  QWidget* window_;
  LayoutZoom* zoom_ = nullptr;
  QSize design_;
  QSize applied_;
};

}  // namespace

void FitToScreen(QWidget* window) {
  constexpr const char* kFitted = "zorvanScreenFit";
  if (window->property(kFitted).toBool()) return;
  window->setProperty(kFitted, true);
  new ScreenFit(window);
}

namespace zoom {

namespace {
const QWidget* ZoomRoot(const QWidget* w) {
  for (const QWidget* p = w; p; p = p->parentWidget()) {
    if (p->property(kFactorProperty).isValid()) return p;
    if (p->isWindow()) break;
  }
  return nullptr;
}
}  // namespace

qreal Factor(const QWidget* w) {
  const QWidget* root = ZoomRoot(w);
  return root ? root->property(kFactorProperty).toReal() : 1.0;
}

qreal PictureRatio(const QWidget* w) { return w->devicePixelRatioF() * Factor(w); }

void Begin(QPainter& p, const QWidget* w) {
  const QWidget* root = ZoomRoot(w);
  if (!root) return;
  const qreal f = root->property(kFactorProperty).toReal();
  if (root == w) p.translate(root->property(kOffsetProperty).toPoint());
  if (f != 1.0) p.scale(f, f);
}

QRect DesignRect(const QWidget* w) {
  const qreal f = Factor(w);
  return QRect(0, 0, static_cast<int>(std::lround(w->width() / f)), static_cast<int>(std::lround(w->height() / f)));
}

QPointF ToDesign(const QWidget* w, const QPointF& pos) {
  const QWidget* root = ZoomRoot(w);
  if (!root) return pos;
  const qreal f = root->property(kFactorProperty).toReal();
  const QPointF at = root == w ? pos - QPointF(root->property(kOffsetProperty).toPoint()) : pos;
  return at / f;
}

bool Holds(const QWidget* w, QSize size) {
  const qreal f = Factor(w);
  if (f == 1.0) return w->size() == size;
  return std::abs(w->width() - size.width() * f) <= 1.0 && std::abs(w->height() - size.height() * f) <= 1.0;
}

QSize Scaled(const QWidget* w, QSize size) {
  const qreal f = Factor(w);
  if (f == 1.0) return size;
  return QSize(static_cast<int>(std::lround(size.width() * f)), static_cast<int>(std::lround(size.height() * f)));
}

void BeginCanvas(QPainter& p, qreal ratio) {
  if (ratio > 0 && ratio < 1.0) p.scale(ratio, ratio);
}

}  // namespace zoom
}  // namespace zorvan
