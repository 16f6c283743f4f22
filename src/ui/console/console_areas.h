// Stand-ins for the panel regions, whose windows are built elsewhere. They paint an empty, finished-looking
// panel; the real windows are placed over them.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

#include "ui/console/core_headers.h"

namespace zorvan {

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
