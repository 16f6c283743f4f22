#include "ui/editors/matrix_panel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPainter>

#include <mutex>

#include "ui/console/key_rules.h"
#include "ui/console/num_edit.h"
#include "ui/links/message_box.h"
#include "ui/widgets/bit_button.h"
#include "ui/widgets/bitmap_slider.h"
#include "ui/widgets/dialog_units.h"
#include "ui/widgets/layout_zoom.h"
#include "ui/widgets/skin.h"

namespace zorvan {
namespace {

using Guard = std::scoped_lock<std::recursive_mutex>;

// The panel: 736 x 330 dialog units; cells every 91.5 units across (outputs) and 41 down (inputs).
constexpr double kCellWidth = 91.5;
constexpr double kCellHeight = 41;
QPoint CellOrigin(int a, int k) { return {dlu::X(kCellWidth * k), dlu::Y(kCellHeight * a)}; }
// Inside a cell, in dialog units: fader at the left, the level field below the caption, button at the right.
QPoint FaderAt(int a, int k) { return CellOrigin(a, k) + dlu::Point(6, 2); }
QRect FieldRect(int a, int k) { return QRect(CellOrigin(a, k) + dlu::Point(30, 25), dlu::Size(32, 12)); }
QPoint ButtonAt(int a, int k) { return CellOrigin(a, k) + dlu::Point(64, 5); }
QRect CaptionRect(int a, int k) { return QRect(CellOrigin(a, k) + dlu::Point(29, 3), dlu::Size(34, 21)); }

constexpr TwinText kInputCaption{"输入", "IN"};
constexpr TwinText kOutputCaption{"输出", "OUT"};

}  // namespace

InMicDlg::InMicDlg(ConsoleState& state, const SkinFactory& skin, QWidget* parent)
    : QWidget(parent), state_(state), skin_(skin) {
  setObjectName("133");
  setAttribute(Qt::WA_OpaquePaintEvent);
  resize(dlu::Size(736, 330));
  // The console's upper area begins at x = 176; the panel sits one pixel below its top.
  move(0, 1);
  messages_ = [this](const TwinText& text) { ShowMessage(window(), state_.language, text); };
  for (int a = 0; a < kChannels; ++a)
    for (int k = 0; k < kChannels; ++k) BuildCell(a, k);
  ApplyLanguage();
  LoadMatrix();
  // Takes the keys before the console does.
  setFocusPolicy(Qt::ClickFocus);
  qApp->installEventFilter(this);
}

InMicDlg::~InMicDlg() { qApp->removeEventFilter(this); }

bool InMicDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  auto* w = qobject_cast<QWidget*>(watched);
  return w && isAncestorOf(w) && KeepInPanel(this, static_cast<QKeyEvent*>(event)->key());
}

void InMicDlg::BuildCell(int a, int k) {
  Cell& c = cells_[a][k];
  const int offset = 10 * a + k;
  const int lang = static_cast<int>(state_.language);

  c.fader = new BitmapSlider(this);
  c.fader->setObjectName(QString::number(kFaderBase + offset));
  c.fader->SetSkin(&skin_, lang);
  c.fader->SetChannelImage(161);
  c.fader->SetKnobImage(162, 163);
  c.fader->SetMargins(22, 0, 0, 0);
  c.fader->SetRange(0, kMaxLevel);
  c.fader->move(FaderAt(a, k));
  connect(c.fader, &BitmapSlider::moving, this, [this, a, k](int) { OnFader(a, k); });
  connect(c.fader, &BitmapSlider::released, this, [this, a, k](int) { OnFader(a, k); });

  c.field = new NumEdit(this);
  c.field->setObjectName(QString::number(kFieldBase + offset));
  c.field->SetKind(kNumLevelOffBottom);
  c.field->SetScale(0.5);
  c.field->SetOffset(60);
  c.field->setFont(SkinFactory::Font(11));
  c.spin = new NumSpinButton(this);
  c.spin->setObjectName(QString::number(kSpinBase + offset));
  c.spin->SetBuddy(c.field);
  c.spin->SetRange(0, kMaxLevel);
  // The spin sits inside the field's template rectangle, at its right as a buddy spin does.
  c.spin->PlaceWithBuddy(FieldRect(a, k));
  connect(c.field, &NumEdit::committed, this, [this, a, k] { OnLevelEntry(a, k); });
  connect(c.spin, &NumSpinButton::changed, this, [this, a, k] { OnLevelEntry(a, k); });

  c.button = new BitButton(this);
  c.button->setObjectName(QString::number(kButtonBase + offset));
  c.button->SetSkin(&skin_, lang);
  c.button->SetImages(155, 157, 156, 158, 160, 159);
  c.button->SetDisabledImages(230, 230);
  c.button->move(ButtonAt(a, k));
  c.button->setToolTip(QString("IN %1 → OUT %2").arg(a + 1).arg(k + 1));
  connect(c.button, &BitButton::clicked, this, [this, a, k] { OnButton(a, k); });
}

uint8_t InMicDlg::Crosspoint(int a, int k) {
  Guard g(state_.image_lock);
  return state_.image.U8(Region::kInput, a, in_field::kCrosspoint + k);
}

void InMicDlg::WriteLevel(int a, int k, int level) {
  // One byte of one input: crosspoints are never copied across a link group.
  Guard g(state_.image_lock);
  state_.image.SetU8(Region::kInput, a, in_field::kCrosspoint + k, static_cast<uint8_t>(level));
  state_.crosspoint_memory[a][k] = static_cast<uint8_t>(level != 0 ? level : kMaxLevel);
}

void InMicDlg::OnLevelEntry(int a, int k) {
  Cell& c = cells_[a][k];
  const int v = c.spin->GetPos();
  c.fader->SetPos(v);
  c.button->SetCheck(v != 0 ? 1 : 0);
  WriteLevel(a, k, v);
}

void InMicDlg::OnFader(int a, int k) {
  Cell& c = cells_[a][k];
  const int v = c.fader->GetPos();
  c.spin->SetPos(v);
  c.button->SetCheck(v != 0 ? 1 : 0);
  WriteLevel(a, k, v);
}

void InMicDlg::OnButton(int a, int k) {
  Cell& c = cells_[a][k];
  const bool on = c.button->GetCheck() == 0;
  c.button->SetCheck(on ? 1 : 0);
  int v = 0;
  {
    // The memory stays as it is, so off and on again restores the level.
    Guard g(state_.image_lock);
    if (on) v = state_.crosspoint_memory[a][k];
    state_.image.SetU8(Region::kInput, a, in_field::kCrosspoint + k, static_cast<uint8_t>(v));
  }
  c.fader->SetPos(v);
  c.spin->SetPos(v);
}

void InMicDlg::LoadMatrix() {
  bool damaged = false;
  for (int a = 0; a < kChannels; ++a)
    for (int k = 0; k < kChannels; ++k) {
      Cell& c = cells_[a][k];
      const int v = Crosspoint(a, k);
      c.button->SetCheck(v != 0 ? 1 : 0);
      // A code above the panel's range (a damaged file or device record) cannot be shown: the cell keeps
      // what it showed, and the image keeps the code until the user edits the cell.
      if (!c.spin->SetPos(v)) {
        damaged = true;
        continue;
      }
      c.fader->SetPos(v);
    }
  // One report for the whole load rather than one box per cell.
  if (damaged && messages_) messages_(kMsgSetPosError);
}

void InMicDlg::ApplyLocks(bool) {
  bool locked;
  {
    Guard g(state_.image_lock);
    locked = IsLocked(state_.locks, lock::kInputMatrix);
  }
  // Only when the cells are not yet in the state the flag demands.
  if (cells_[0][0].button->isEnabled() != locked) return;
  for (auto& row : cells_)
    for (Cell& c : row) {
      c.spin->SetLocked(locked);
      c.fader->Lock(locked);
      c.button->setEnabled(!locked);
    }
}

void InMicDlg::ApplyLanguage() {
  const int lang = static_cast<int>(state_.language);
  for (auto& row : cells_)
    for (Cell& c : row) {
      c.field->SetLanguage(state_.language);
      c.button->SetSkin(&skin_, lang);
      c.fader->SetSkin(&skin_, lang);
    }
  update();
}

void InMicDlg::paintEvent(QPaintEvent*) {
  QPainter p(this);
  zoom::Begin(p, this);
  p.drawPixmap(zoom::DesignRect(this), skin_.Pixmap(134, static_cast<int>(state_.language), zoom::PictureRatio(this)));
  const UiLanguage lang = state_.language;
  const int l = static_cast<int>(lang);
  const QColor grid = SkinFactory::Colour(SkinColour::kBorder);
  p.setRenderHint(QPainter::Antialiasing, true);
  for (int a = 0; a < kChannels; ++a)
    for (int k = 0; k < kChannels; ++k) {
      // Each cell on its own recessed plate; the diagonal (input n to output n) is marked.
      const QPoint o = CellOrigin(a, k);
      const QRect cell(o + QPoint(2, 2), QPoint(CellOrigin(a, k + 1).x() - 3, CellOrigin(a + 1, k).y() - 2));
      QColor plate = SkinFactory::Colour(SkinColour::kPanel);
      if ((a + k) % 2) plate = plate.lighter(112);
      p.setPen(QPen(grid, 1));
      p.setBrush(plate);
      p.drawRoundedRect(QRectF(cell).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
      const QRect cap = CaptionRect(a, k);
      const QRect top(cap.x(), cap.y(), cap.width(), cap.height() / 2);
      const QRect bottom(cap.x(), cap.y() + cap.height() / 2, cap.width(), cap.height() - cap.height() / 2);
      SkinFactory::DrawCaption(p, top, QString::fromUtf8(kInputCaption.Pick(lang)) + QString::number(a + 1), l,
                               Qt::AlignCenter, 11, true);
      SkinFactory::DrawCaption(p, bottom, QString::fromUtf8(kOutputCaption.Pick(lang)) + QString::number(k + 1),
                               l, Qt::AlignCenter, 11, false);
    }
}

}  // namespace zorvan
