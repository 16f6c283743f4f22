// The bitmap fader used for every gain, master and crosspoint level.
#pragma once

#include <QBasicTimer>
#include <QPixmap>
#include <QWidget>

namespace zorvan {

class SkinFactory;

class BitmapSlider : public QWidget {
  Q_OBJECT

 public:
  explicit BitmapSlider(QWidget* parent = nullptr);

  // Where pictures given by resource number come from; `language` as for SkinFactory::Pixmap.
  void SetSkin(const SkinFactory* skin, int language = 1);

  // The control takes the size of the channel image. The active channel image is kept but never drawn.
  bool SetChannelImage(int id, int activeId = 0);
  void SetChannelImage(const QPixmap& image, const QPixmap& active = QPixmap());
  // The active knob (drawn while dragging) must have the normal knob's size, else it is not used.
  bool SetKnobImage(int id, int activeId = 0);
  bool SetKnobImage(const QPixmap& image, const QPixmap& active = QPixmap());
  void SetMargins(int left, int top, int right, int bottom);
  void SetRange(int minimum, int maximum, bool redraw = false);
  // Value as the owner sees it: maximum - internal position, so the top of a vertical fader is the maximum.
  void SetPos(int value);
  int GetPos() const;
  // Hidden while locked.
  void Lock(bool locked);
  bool IsLocked() const { return locked_; }
  void SetVertical(bool vertical);
  void SetUseHandCursor(bool use);

  int InternalPos() const { return pos_; }
  int Minimum() const { return min_; }
  int Maximum() const { return max_; }
  int PageSize() const { return page_; }
  bool IsDragging() const { return dragging_; }
  bool HasFocusFlag() const { return focus_; }
  // Knob centre (y for vertical, x for horizontal) for the present position.
  int KnobCentre() const { return CentreFor(pos_); }
  int CentreFor(int pos) const;
  int PosFor(int centre) const;

  QSize sizeHint() const override;

 signals:
  // While a drag moves the knob, at most every 50 ms (the old WM_USER+9425).
  void moving(int internalPos);
  // When a drag ends, and after every key or wheel step (the old WM_USER+9426).
  void released(int internalPos);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  int Extent() const;      // height (vertical) or width
  int KnobExtent() const;  // knob height (vertical) or width
  int LeadMargin() const;  // top or left
  int TrailMargin() const; // bottom or right
  int Travel() const;
  int Coordinate(const QPointF& p) const;
  void DragTo(int pointer);
  void Clamp();
  void UpdateCursor();
  // Pictures given by number are fetched again when the widget moves to a screen of another density.
  void FollowDensity();
  QPixmap Picture(int id) const;

  const SkinFactory* skin_ = nullptr;
  int language_ = 1;

  int min_ = 0;
  int max_ = 100;
  int pos_ = 0;
  int page_ = 20;
  bool vertical_ = true;

  QPixmap channel_, channelActive_;
  QPixmap knob_, knobActive_;
  int channelIds_[2] = {0, 0}, knobIds_[2] = {0, 0};  // 0: given as a pixmap
  qreal dpr_ = 1.0;  // the density the numbered pictures were fetched at
  int marginLeft_ = 0, marginTop_ = 0, marginRight_ = 0, marginBottom_ = 0;

  bool dragging_ = false;
  bool moved_ = false;
  bool focus_ = false;
  bool locked_ = false;
  int grabOffset_ = 0;
  int wheelAccumulator_ = 0;
  bool handCursor_ = true;
  QBasicTimer timer_;
};

}  // namespace zorvan
