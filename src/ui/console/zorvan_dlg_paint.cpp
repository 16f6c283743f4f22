// The console's background: the language's background picture, the recessed panels behind the strips and
// sections, and the captions the picture carries (status labels, grid axes, units).
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <mutex>

#include "ui/console/core_headers.h"
#include "ui/console/console_areas.h"
#include "ui/console/console_layout.h"
#include "ui/console/zorvan_dlg.h"
#include "ui/widgets/layout_zoom.h"
#include "ui/widgets/skin.h"

namespace zorvan {
namespace {

constexpr TwinText kStatusCaptions[3] = {{"程序", "PROG"}, {"名称", "NAME"}, {"连接", "LINK"}};
constexpr TwinText kGridRows{"输入", "IN"};
constexpr TwinText kGridColumns{"输出", "OUT"};
constexpr TwinText kUnit{"dB", "dB"};

QString T(const TwinText& t, int language) {
  return QString::fromUtf8(t.Pick(language == 0 ? UiLanguage::kChinese : UiLanguage::kEnglish));
}

}  // namespace

void CZorvanDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  // Around the zoomed layout, when the window's proportions differ from it.
  if (zoom_->offset() != QPoint()) p.fillRect(rect(), SkinFactory::Colour(SkinColour::kBackground));
  zoom::Begin(p, this);
  const int lang = static_cast<int>(language());
  p.drawPixmap(0, 0, skin_.Pixmap(lang == 0 ? 129 : 130, lang, zoom::PictureRatio(this)));

  // Strips sit on recessed panels; the selected one also gets its frame.
  for (int n = 0; n < kChannels; ++n) {
    SkinFactory::DrawPanel(p, QRect(layout::InputStrip(n), QSize(172, 68)).adjusted(3, 2, -3, -2));
    SkinFactory::DrawPanel(p, QRect(layout::OutputStrip(n), QSize(132, 110)).adjusted(3, 3, -3, -3));
    const QRect in_unit = layout::in_strip::kGainUnit.translated(layout::InputStrip(n));
    const QRect out_unit = layout::out_strip::kGainUnit.translated(layout::OutputStrip(n));
    SkinFactory::DrawCaption(p, in_unit, T(kUnit, lang), lang, Qt::AlignCenter, 10);
    SkinFactory::DrawCaption(p, out_unit, T(kUnit, lang), lang, Qt::AlignCenter, 10);
  }

  // Lower left corner: status block with its captions.
  SkinFactory::DrawPanel(p, QRect(layout::StatusCaption(0).topLeft() - QPoint(2, 2),
                                  layout::StatusField(0).bottomRight() + QPoint(3, 1)));
  SkinFactory::DrawPanel(p, QRect(layout::StatusCaption(1).topLeft() - QPoint(2, 1),
                                  layout::StatusField(2).bottomRight() + QPoint(3, 3)));
  for (int i = 0; i < 3; ++i)
    SkinFactory::DrawCaption(p, layout::StatusCaption(i).adjusted(2, 0, 0, 0), T(kStatusCaptions[i], lang), lang,
                             Qt::AlignLeft | Qt::AlignVCenter, 10, true);

  if (MatrixView()) return;

  // Compact grid: axis numbers, input rows and output columns.
  const QRect block = layout::GridBlock();
  const QRect grid_panel = block.adjusted(-22, -36, 4, 6);
  SkinFactory::DrawPanel(p, grid_panel);
  SkinFactory::DrawCaption(p, QRect(grid_panel.left() + 4, grid_panel.top() + 2, grid_panel.width() - 8, 14),
                           T(kGridColumns, lang) + QString::fromUtf8("  →"), lang, Qt::AlignCenter, 10, true);
  // The row axis on two lines: captions are drawn on one line each, and "输入" needs the whole width.
  SkinFactory::DrawCaption(p, QRect(grid_panel.left() + 1, grid_panel.top() + 4, 22, 14), T(kGridRows, lang), lang,
                           Qt::AlignCenter, 9, true);
  SkinFactory::DrawCaption(p, QRect(grid_panel.left() + 1, grid_panel.top() + 18, 22, 14), QString::fromUtf8("↓"),
                           lang, Qt::AlignCenter, 9, true);
  for (int i = 0; i < kChannels; ++i) {
    const QPoint cell = layout::GridCell(0, i);
    SkinFactory::DrawCaption(p, QRect(cell.x(), block.top() - 16, 22, 14), QString::number(i + 1), lang,
                             Qt::AlignCenter, 10, true);
    const QPoint row = layout::GridCell(i, 0);
    SkinFactory::DrawCaption(p, QRect(block.left() - 20, row.y(), 18, 17), QString::number(i + 1), lang,
                             Qt::AlignCenter, 10, true);
  }
  // Master section.
  SkinFactory::DrawPanel(p, QRect(layout::MasterFader() - QPoint(4, 4), QSize(66, 212)));
}

// --- Stand-ins ------------------------------------------------------------------------------------------

PanelPlaceholder::PanelPlaceholder(QWidget* parent) : QWidget(parent) {}

void PanelPlaceholder::SetTitle(const QString& title, int language) {
  title_ = title;
  language_ = language;
  update();
}

void PanelPlaceholder::paintEvent(QPaintEvent*) {
  QPainter p(this);
  zoom::Begin(p, this);
  SkinFactory::DrawPanel(p, zoom::DesignRect(this), title_, language_);
}

}  // namespace zorvan
