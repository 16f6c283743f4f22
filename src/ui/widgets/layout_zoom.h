// One zoom factor for a window whose controls are placed by hand. The window's code keeps placing and sizing
// its controls in the pixels of its design size; the zoom turns every such geometry and font into the
// window's present size, so the whole skinned layout grows and shrinks with the window and fits small or
// highly scaled screens. Controls that paint themselves ask Factor() and draw their design picture scaled
// (pictures at devicePixelRatioF() * Factor(), so they stay sharp).
#pragma once

#include <QFont>
#include <QHash>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTransform>

class QPainter;
class QWidget;

namespace zorvan {

class LayoutZoom : public QObject {
 public:
  // `root`'s children are placed in the pixels of `design`, root's size at factor 1.
  LayoutZoom(QWidget* root, QSize design);

  qreal factor() const { return factor_; }
  // The design's top-left corner in the root: the content stays centred when the window's proportions
  // differ from the design's.
  QPoint offset() const { return offset_; }
  QSize design() const { return design_; }
  // The window's code gave the root another design size.
  void SetDesign(QSize design);

  // The largest factor, in steps of kStep and at most `most`, at which `design` fits `room`.
  static qreal FitFactor(QSize design, QSize room, qreal most = 1.0);
  // The smallest window that shows `design` at `factor` (whole pixels rounded up, so FitFactor() of it
  // gives `factor` back rather than the step below).
  static QSize SizeAt(QSize design, qreal factor);
  static constexpr qreal kStep = 0.05;
  static constexpr qreal kSmallest = 0.4;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Design {
    bool seen = false;
    QRect geometry;  // as the window's code placed it
    QRect applied;   // as the zoom last placed it
    bool font_seen = false;
    QFont font;          // as the window's code set it
    QFont applied_font;  // as the zoom last set it
    QString sheet;       // style sheet as the code set it
    QString applied_sheet;
  };
  void Watch(QWidget* w);
  void Adopt(QWidget* w, Design& d);
  void Place(QWidget* w, Design& d);
  void PlaceFont(QWidget* w, Design& d);
  void PlaceSheet(QWidget* w, QString& design, QString& applied);
  void Rescale();
  bool Active() const { return factor_ != 1.0 || !offset_.isNull(); }

  QWidget* root_;
  QSize design_;
  qreal factor_ = 1.0;
  QPoint offset_;
  QFont root_font_;
  QString root_sheet_;
  QString root_applied_sheet_;
  QHash<QWidget*, Design> widgets_;
  bool placing_ = false;
};

// Keeps `window` within the screen it opens on, each time it is shown. A window whose children its code
// places by hand is zoomed as a whole when its size is larger than the room; a window a layout arranges
// is made smaller and its views scroll. A window that fits is left at its own size.
void FitToScreen(QWidget* window);

namespace zoom {
// A widget with this property true is placed in its parent's present pixels by its own code (a mark drawn
// around another control): the zoom leaves its geometry alone.
inline constexpr const char* kUnzoomed = "zorvanUnzoomed";
// The factor of the zoomed window `w` belongs to (1 outside one).
qreal Factor(const QWidget* w);
// devicePixelRatioF() times Factor(): the ratio pictures are drawn at for `w`.
qreal PictureRatio(const QWidget* w);
// Scales `p` so that it paints `w` in design pixels; the root also gets the content offset.
void Begin(QPainter& p, const QWidget* w);
// `w`'s rectangle in design pixels.
QRect DesignRect(const QWidget* w);
// A point of `w` (an event position) in design pixels.
QPointF ToDesign(const QWidget* w, const QPointF& pos);
// Whether `w` shows at the design size `size` (to the pixel the zoom's rounding allows).
bool Holds(const QWidget* w, QSize size);
// A design size in `w`'s present pixels.
QSize Scaled(const QWidget* w, QSize size);
// Readies `p`, just begun on an image of device pixel ratio `ratio`, to paint in the image's logical
// pixels. Qt scales a painter only for ratios above 1; a zoomed-out picture (ratio below 1) would otherwise
// be painted at full size and cut off at its right and bottom edges.
void BeginCanvas(QPainter& p, qreal ratio);
}  // namespace zoom

}  // namespace zorvan
