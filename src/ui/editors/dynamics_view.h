// The dynamics transfer graphs: `AGC_EXT_Map` (an input's AGC and compressor) and `COM_EXT_LIMStatic` (an
// output's compressor and limiter). They draw the channel record's static curve and let the user drag its
// points; the geometry and drag arithmetic live in DynamicsGeometry.
#pragma once

#include <QWidget>

#include <functional>
#include <map>
#include <optional>

#include "core/filters/dynamics_graph.h"
#include "core/protocol/console_state.h"

namespace zorvan {

class NumSpinButton;

class DynamicsView : public QWidget {
  Q_OBJECT

 public:
  // The hosting panel's link rule for the field at a record offset.
  using LinkRule = std::function<void(int offset)>;

  void Bind(int channel);
  void AttachSpin(int offset, NumSpinButton* spin);
  void SetLinkRule(LinkRule rule) { link_rule_ = std::move(rule); }
  // Computes the plot from the present size; the panel calls it once at set-up.
  void LayOut();
  // Repaints at once.
  void Redraw();

  int Channel() const { return channel_; }
  DynHandle Hot() const { return hot_; }
  bool Dragging() const { return dragging_; }
  bool Locked() const;
  const DynamicsGeometry& Geometry() const { return *geometry_; }
  // The curve of the bound record as it is drawn now.
  DynamicsGeometry::Curve CurrentCurve() const;
  QColor CurveColour() const;

 protected:
  DynamicsView(DynGraph graph, ConsoleState& state, QWidget* parent);

  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  Region GraphRegion() const { return graph_ == DynGraph::kAgc ? Region::kInput : Region::kOutput; }
  uint8_t* Record() const;
  void UpdateCursor();

  DynGraph graph_;
  ConsoleState& state_;
  std::optional<DynamicsGeometry> geometry_;
  int channel_ = 0;
  std::map<int, NumSpinButton*> spins_;
  LinkRule link_rule_;
  DynHandle hot_ = DynHandle::kNone;
  bool dragging_ = false;
};

// Control 2049 of the input panel: AGC then compressor, -80 ... +20 dB.
class AGC_EXT_Map : public DynamicsView {
  Q_OBJECT
 public:
  AGC_EXT_Map(ConsoleState& state, QWidget* parent) : DynamicsView(DynGraph::kAgc, state, parent) {}
};

// Control 1871 of the output panel: compressor then limiter, -30 ... +20 dB.
class COM_EXT_LIMStatic : public DynamicsView {
  Q_OBJECT
 public:
  COM_EXT_LIMStatic(ConsoleState& state, QWidget* parent) : DynamicsView(DynGraph::kCompLimit, state, parent) {}
};

}  // namespace zorvan
