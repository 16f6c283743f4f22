/*
 * Shows a modeless notice window during a transfer. ShowTransfer disables the owner and starts
 * tick_. Each Tick makes the text blink red and navy while state_.busy is set; once it clears,
 * Tick shows the end notice and starts the single-shot hold_, whose timeout calls HideTransfer to
 * re-enable the owner and hide. closeEvent and reject ignore the title-bar close and Escape, so
 * only HideTransfer hides the window.
 */
#include "ui/links/core_state.h"  // first: see there
#include "ui/links/display_dlg.h"

#include <QCloseEvent>

#include "ui/links/dialog_look.h"
#include "ui/widgets/font_static.h"

namespace zorvan {
namespace {

constexpr int kDisplayWidth = 150, kDisplayHeight = 40;
// The window is moved back to this screen position on every show.
constexpr QPoint kScreenPosition{500, 400};
const QColor kBackdrop{229, 229, 229};
const QColor kNavy{0, 0, 128};
const QColor kRed{255, 0, 0};

constexpr TwinText kDisplayCaption{"数据传输", "Data transmission"};
constexpr TwinText kNotice{"数据正在传输中", "Data transmission"};
constexpr TwinText kEndNotice{"数据传输结束", "End of data transmission"};

}  // namespace

DisplayDlg::DisplayDlg(ConsoleState& state, QWidget* owner, DisplayTimings timings)
    : QDialog(owner), state_(state), owner_(owner) {
  setObjectName("105");
  setModal(false);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(dlu::Size(kDisplayWidth, kDisplayHeight));
  QPalette pal = palette();
  pal.setColor(QPalette::Window, kBackdrop);
  setPalette(pal);
  setAutoFillBackground(true);

  notice_ = look::Place(new FontStatic(this), 1433, 6, 8, kDisplayWidth - 12, kDisplayHeight - 16);
  notice_->SetUp(QString(), 18, kNavy);
  notice_->SetBackgroundColour(kBackdrop);

  tick_.setInterval(timings.tick);
  hold_.setSingleShot(true);
  hold_.setInterval(timings.end_hold);
  connect(&tick_, &QTimer::timeout, this, &DisplayDlg::Tick);
  connect(&hold_, &QTimer::timeout, this, &DisplayDlg::HideTransfer);
  hide();
}

void DisplayDlg::ShowTransfer() {
  const UiLanguage lang = state_.language;
  // Stops a pending hide from an earlier end notice, so a new transfer started during it stays on
  // screen.
  hold_.stop();
  move(kScreenPosition);
  setWindowTitle(look::Text(kDisplayCaption, lang));
  notice_->SetLanguage(static_cast<int>(lang));
  notice_->SetText(look::Text(kNotice, lang));
  notice_->SetTextColour(kNavy);
  // Reset so the first tick turns the text red.
  blink_ = false;
  if (owner_) owner_->setEnabled(false);
  // A window of its own: it stays usable while its owner is disabled.
  setEnabled(true);
  tick_.start();
  show();
  raise();
}

void DisplayDlg::HideTransfer() {
  // owner_ is a QPointer, so a deleted owner reads as null and is skipped.
  if (owner_) owner_->setEnabled(true);
  tick_.stop();
  hold_.stop();
  hide();
}

void DisplayDlg::Tick() {
  if (state_.busy) {
    blink_ = !blink_;
    notice_->SetTextColour(blink_ ? kRed : kNavy);
    return;
  }
  // The hold runs on a timer rather than blocking, so the window keeps painting while it waits.
  tick_.stop();
  notice_->SetTextColour(kNavy);
  notice_->SetText(look::Text(kEndNotice, state_.language));
  hold_.start();
}

QString DisplayDlg::Notice() const { return notice_->Text(); }

QColor DisplayDlg::NoticeColour() const { return notice_->TextColour(); }

void DisplayDlg::closeEvent(QCloseEvent* event) { event->ignore(); }

// Escape would call reject; doing nothing keeps the notice up.
void DisplayDlg::reject() {}

}  // namespace zorvan
