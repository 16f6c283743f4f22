// The response graph (control 1731): the summed equaliser-and-crossover curve of the channel being edited,
// the curves of the channels whose show buttons are on, the handles of the channel's filters and the drags
// that edit them. Drags write the parameter image through the channel's filter models; the owner hears at
// most every 200 ms which filter changed.
#pragma once

#include <QImage>
#include <QWidget>

#include <array>
#include <functional>

#include "core/filters/ktveq.h"
#include "core/protocol/console_state.h"
#include "ui/console/console_hooks.h"

class QMenu;

namespace zorvan {

class CFStatic : public QWidget, public ConsoleGraph {
  Q_OBJECT

 public:
  enum ViewKind { kOverview = 0, kInputView = 3, kOutputView = 4 };
  static constexpr int kNotifyMs = 200;

  // Whether a channel's show button is on; the console's flags.
  using ShowFlags = std::function<bool(Region, int)>;
  // Whether the transfer progress window is up; the graph does not react to the pointer meanwhile.
  using BusyQuery = std::function<bool()>;
  // Asks for a file to save to (asking before overwriting); empty when cancelled.
  using SaveChooser = std::function<QString(QWidget* parent, const QString& caption, const QString& filter,
                                            const QString& suffix)>;
  using MessageSink = std::function<void(QWidget* parent, const TwinText& text, const QString& detail)>;

  CFStatic(ConsoleState& state, ChannelModels& models, QWidget* parent = nullptr);
  ~CFStatic() override;

  // ConsoleGraph.
  QWidget* widget() override { return this; }
  void ShowInput(int channel) override;
  void ShowOutput(int channel) override;
  void Redraw(int highlight) override;

  // Notifications go out only once an owner is set.
  void SetOwner(QObject* owner) { owner_ = owner; }
  void SetShowFlags(ShowFlags flags) { show_flags_ = std::move(flags); }
  void SetBusyQuery(BusyQuery busy) { busy_ = std::move(busy); }
  void SetSaveChooser(SaveChooser chooser) { chooser_ = std::move(chooser); }
  void SetMessageSink(MessageSink sink) { messages_ = std::move(sink); }

  // Client and graph rectangles, grid positions and the layout of every channel model, for the current size.
  void InitLayout();

  int View() const { return view_; }
  Region ShownRegion() const { return view_ == kOutputView ? Region::kOutput : Region::kInput; }
  int ShownChannel() const { return view_ == kOutputView ? output_ : input_; }
  // The filter under the pointer or being dragged, -1 when none.
  int CurrentIndex() const { return current_ ? index_ : -1; }
  bool Hot() const { return hot_; }
  QRect GraphRect() const { return graph_; }
  // The last drawn view: the graph rectangle, in device pixels (one per control pixel at 1x).
  const QImage& ViewImage() const { return view_image_; }

  // The context menu's two exports; false when cancelled or failed (a failure is reported).
  bool ExportCsv();
  bool ExportPng();
  // The context menu, built for the current language; the caller owns it.
  QMenu* MakeContextMenu(QWidget* parent);

 signals:
  // A drag changed filter `index` of the shown channel; view is 3 (input) or 4 (output).
  void filterChanged(int index, int view);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void timerEvent(QTimerEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  CKTVEQ& Shown();
  bool EqLock() const;
  bool XoverLock() const;
  bool KindLocked(const CFilter& f) const;
  bool ShowFlag(Region r, int ch) const { return show_flags_ && show_flags_(r, ch); }

  void OnPointer(Point p);
  void HitTest(Point p);
  void Changed(bool changed);
  void UpdateCursor();

  void DrawView();
  void DrawChannelView(QPainter& p);
  void DrawFlaggedCurves(QPainter& p);
  void DrawGrid(QPainter& p, const QColor& colour);
  void DrawComposite(QPainter& p, CKTVEQ& model);
  void DrawAxisTexts(QPainter& p);

  bool SaveBytes(const QString& path, const QByteArray& bytes);

  ConsoleState& state_;
  ChannelModels& models_;
  QObject* owner_ = nullptr;
  ShowFlags show_flags_;
  BusyQuery busy_;
  SaveChooser chooser_;
  MessageSink messages_;

  CFilter* current_ = nullptr;
  int index_ = -1;
  int view_ = kOverview;
  int highlight_ = -1;
  bool hot_ = false;
  bool changed_ = false;
  // The filter and view of the last change, told even when another channel is shown meanwhile.
  int changed_index_ = -1;
  int changed_view_ = kOverview;
  int input_ = 0;
  int output_ = 0;
  int timer_ = 0;

  QRect graph_;
  std::array<int, 27> grid_x_{};
  QImage view_image_;
};

}  // namespace zorvan
