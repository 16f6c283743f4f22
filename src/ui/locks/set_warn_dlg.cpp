/*
 * Builds the fixed-size warning shown in place of a locked function. The LockWarning picks one of
 * two bilingual messages, which is shown centred and wrapped. A default Quit button rejects the
 * dialog.
 */
#include "ui/locks/set_warn_dlg.h"

#include <QLabel>
#include <QPushButton>

#include "ui/links/dialog_look.h"
#include "ui/locks/lock_look.h"

namespace zorvan {
namespace {

constexpr TwinText kDevice{"“设备ID”功能已经锁定，请解锁,才能使用。", "\"Device\" function has been locked, please unlock!"};
constexpr TwinText kSetting{"“设置”功能已经锁定，请解锁,才能使用。", "\"Setting\" function has been locked, please unlock!"};

}  // namespace

// Any value other than kDeviceId gets the settings text.
TwinText Set_Warn_Dlg::Text(LockWarning which) { return which == LockWarning::kDeviceId ? kDevice : kSetting; }

Set_Warn_Dlg::Set_Warn_Dlg(LockWarning which, UiLanguage lang, QWidget* parent) : QDialog(parent) {
  using look::Place;
  setObjectName("232");
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  setFixedSize(dlu::Size(230, 66));
  look::Dress(this, lang);
  setWindowTitle(look::Text(kTitleWarning, lang));
  // The template's static has no number of its own.
  auto* text = Place(new QLabel(look::Text(Text(which), lang), this), -1, 12, 10, 206, 26);
  text->setWordWrap(true);
  text->setAlignment(Qt::AlignCenter);
  look::BrightText(text);
  // Created with id 1 but hidden at a 1×1 size, so Quit is the only button the user sees.
  auto* ok = Place(new QPushButton(look::Text({"确定", "OK"}, lang), this), 1, 0, 0, 1, 1);
  ok->hide();
  auto* quit = Place(new QPushButton(look::Text({"退出", "Quit"}, lang), this), 2, 90, 44, 50, 15);
  // Quit is the default, so Enter closes the warning through reject as well as a click.
  quit->setDefault(true);
  connect(quit, &QPushButton::clicked, this, &QDialog::reject);
}

}  // namespace zorvan
