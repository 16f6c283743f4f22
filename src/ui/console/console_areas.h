// Stand-ins for the regions whose windows are built elsewhere: the response graph region and the panel
// regions. They paint an empty, finished-looking panel; the real windows are placed over them.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

#include "ui/console/core_headers.h"

namespace zorvan {

class GraphPlaceholder : public QWidget {
  Q_OBJECT

 public:
  GraphPlaceholder(ConsoleState& state, QWidget* parent);
  // The channel whose summed response is drawn; none in the matrix view.
  void ShowChannel(Region region, int channel);
  void SetLanguage(int language) { language_ = language; update(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ConsoleState& state_;
  Region region_ = Region::kInput;
  int channel_ = 0;
  int language_ = 1;
};

class PanelPlaceholder : public QWidget {
  Q_OBJECT

 public:
  explicit PanelPlaceholder(QWidget* parent);
  void SetTitle(const QString& title, int language);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString title_;
  int language_ = 1;
};

}  // namespace zorvan
