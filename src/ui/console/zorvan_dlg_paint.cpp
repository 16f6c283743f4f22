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

GraphPlaceholder::GraphPlaceholder(ConsoleState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

void GraphPlaceholder::ShowChannel(Region region, int channel) {
  region_ = region;
  channel_ = channel;
  update();
}

void GraphPlaceholder::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  zoom::Begin(p, this);
  SkinFactory::DrawPanel(p, zoom::DesignRect(this));
  const QRect plot = zoom::DesignRect(this).adjusted(34, 10, -10, -20);
  const int w = plot.width();
  const int h = plot.height();
  // Axes: frequency decades and 10 dB steps from +20 to -40 dB.
  auto x_of = [&](double f) { return plot.left() + w * std::log10(f / 20.0) / 3.0; };
  auto y_of = [&](double db) { return plot.top() + h * (20.0 - db) / 60.0; };
  p.setFont(SkinFactory::Font(9, false, 1));
  for (double db = 20; db >= -40; db -= 10) {
    const double y = y_of(db);
    p.setPen(QPen(db == 0 ? QColor(90, 100, 120) : QColor(44, 50, 62), 1));
    p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    p.setPen(SkinFactory::Colour(SkinColour::kTextDim));
    p.drawText(QRectF(0, y - 7, 30, 14), Qt::AlignRight | Qt::AlignVCenter, QString::number(int(db)));
  }
  const double freqs[] = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
  const char* labels[] = {"20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"};
  for (int i = 0; i < 10; ++i) {
    const double x = x_of(freqs[i]);
    p.setPen(QPen(QColor(44, 50, 62), 1));
    p.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
    p.setPen(SkinFactory::Colour(SkinColour::kTextDim));
    p.drawText(QRectF(x - 20, plot.bottom() + 3, 40, 14), Qt::AlignCenter, labels[i]);
  }
  p.setPen(QPen(QColor(70, 78, 94), 1));
  p.setBrush(Qt::NoBrush);
  p.drawRect(plot);

  // The selected channel's summed response.
  std::array<double, kGridPoints> response;
  {
    std::scoped_lock<std::recursive_mutex> lock(state_.image_lock);
    response = ChannelResponse(state_.image, region_, channel_);
  }
  QPainterPath path;
  for (int i = 0; i < kGridPoints; ++i) {
    const double x = x_of(std::clamp(GridFrequency(i), 20.0, 20000.0));
    const double y = std::clamp(y_of(response[static_cast<size_t>(i)]), double(plot.top()), double(plot.bottom()));
    if (i == 0)
      path.moveTo(x, y);
    else
      path.lineTo(x, y);
  }
  const QColor curve = region_ == Region::kInput ? QColor(0, 255, 255) : QColor(255, 80, 80);
  QColor glow = curve;
  glow.setAlpha(60);
  p.setPen(QPen(glow, 4));
  p.drawPath(path);
  p.setPen(QPen(curve, 1.6));
  p.drawPath(path);
  const QString title = QString::fromUtf8(region_ == Region::kInput ? (language_ == 0 ? "输入 " : "INPUT ")
                                                                      : (language_ == 0 ? "输出 " : "OUTPUT ")) +
                        QString::number(channel_ + 1);
  p.setFont(SkinFactory::Font(11, true, language_));
  p.setPen(curve);
  p.drawText(plot.adjusted(8, 4, -8, 0), Qt::AlignRight | Qt::AlignTop, title);
}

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
